/*
 * Checks made before an operation starts. A source is opened and its record list loaded. Its last
 * sector is read. Unless forced, it is judged for hibernation, a dirty flag and a mirror mismatch.
 * Its cluster size, record count and byte totals are then gathered. A destination is opened for
 * writing to learn its size, and CheckFit compares the clusters the data needs with the room a
 * fresh or existing volume leaves.
 */
#include "ops/volume_checks.h"

#include <vector>

#include "device/bitlocker_source.h"
#include "engine/space_needed.h"
#include "ntfs/directory_lookup.h"
#include "ntfs/mft_walk.h"
#include "ntfs/hibernation.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/volume_state.h"
#include "ops/texts.h"
#include "platform/device_io.h"
#include "platform/drive_table.h"
#include "platform/volume_files.h"

namespace tav::ops {
namespace {

constexpr char kWindowsSystemDirectory[] = "Windows/System32";

}  // namespace

// A letter already bound from C to Z is reused, so repeated calls give the same letter; otherwise
// a free letter is bound, and 0 comes back when none is free.
char16_t LetterFor(const std::string& path) {
    for (char16_t c = u'C'; c <= u'Z'; ++c)
        if (platform::DriveLetterPath(c) == path) return c;
    char16_t letter = platform::FreeDriveLetter();
    if (letter != 0) platform::BindDriveLetter(letter, path);
    return letter;
}

bool InspectSource(const std::string& path, bool force, SourceFacts* facts, std::string* error) {
    NtfsVolume volume;
    if (volume.device.InitDiskPath(path, true) != kDeviceOk) {
        *error = texts::CannotOpen(path, texts::SystemError());
        return false;
    }
    std::uint64_t sectors = 0;
    if (LoadRecordList(volume, &sectors, RecordListOptions{}) != NtfsStatus::kOk) {
        *error = path + ": " + volume.errorText;
        return false;
    }
    // Every sector the volume claims must be there to be read.
    const std::uint64_t volumeBytes = volume.geometry.totalSectors * volume.geometry.bytesPerSector;
    std::uint64_t deviceBytes = 0;
    // Reading the volume's last sector proves the device reaches the size the boot sector claims:
    // 1,000,000 sectors of 512 bytes need 512,000,000 device bytes and a readable sector at byte
    // 511,999,488.
    std::vector<std::uint8_t> last(volume.geometry.bytesPerSector);
    if (!volume.device.SizeBytes(&deviceBytes) || deviceBytes < volumeBytes ||
        !ReadVolumeBytes(volume, volumeBytes - last.size(), static_cast<std::uint32_t>(last.size()), last.data())) {
        *error = texts::SourceCutShort(path, volumeBytes, deviceBytes);
        return false;
    }
    // Set before the force test, so a forced source still reports that it is hibernated.
    facts->hibernated = IsHibernated(volume);
    if (!force) {
        if (facts->hibernated) {
            *error = texts::SourceHibernated(path);
            return false;
        }
        std::uint16_t flags = 0;
        // A flags read that fails counts as not dirty; only flags that are read and carry the
        // dirty bit refuse the source.
        if (ReadVolumeFlags(volume, &flags) && (flags & ntfs::kVolumeIsDirty)) {
            *error = texts::SourceDirty(path);
            return false;
        }
        const std::string mirror = MirrorDisagreement(volume);
        if (!mirror.empty()) {
            *error = texts::SourceMirrorDisagrees(path, mirror);
            return false;
        }
    }
    // These figures are gathered only once every refusal above has passed.
    facts->clusterBytes = static_cast<std::uint32_t>(ClusterBytes(volume.geometry));
    facts->recordCount = MftRecordCount(volume);
    std::string walkError;
    if (!CountCarriedBytes(volume.records, volume.geometry, &facts->carriedBytes, &facts->dataBytes, &walkError)) {
        *error = path + ": " + walkError;
        return false;
    }
    return true;
}

bool SourceHoldsWindows(const std::string& path) {
    // When ClearVolumeFor is false, the platform's directory check answers. Otherwise the volume
    // is opened here and the path is looked up through its file table, with any failure on the way
    // answering false.
    if (!ClearVolumeFor(path)) return platform::VolumeHasDirectory(path, kWindowsSystemDirectory);
    NtfsVolume volume;
    return volume.device.InitDiskPath(path, true) == kDeviceOk && LoadMftRecordZero(volume) == NtfsStatus::kOk &&
           HasDirectoryPath(volume, kWindowsSystemDirectory);
}

bool DestinationSize(const std::string& dest, std::uint64_t* bytes, std::string* error) {
    platform::Handle h = platform::OpenDevice(dest, false);
    if (h == platform::kInvalidHandle) {
        *error = texts::CannotOpenForWriting(dest, texts::SystemError());
        return false;
    }
    // The handle is closed whether or not the size was read; `error` is set only when the size is
    // unknown.
    const bool sized = platform::DeviceSize(h, bytes);
    platform::CloseDevice(h);
    if (!sized) *error = texts::UnknownSize(dest);
    return sized;
}

bool CheckFit(const std::string& dest, std::uint64_t destBytes, bool asItStands, std::uint64_t recordCount,
              std::uint64_t dataBytes, std::uint32_t clusterBytes, const std::string& what, std::string* error) {
    // Room is counted in clusters: FreshVolumeRoom turns the destination's bytes into the clusters
    // a newly formatted volume of the source's cluster size leaves.
    std::uint64_t room = FreshVolumeRoom(destBytes, clusterBytes);
    if (asItStands) {
        // An NTFS volume as it stands: its own clusters count, less the same
        // fixed structures. A volume that cannot be read is judged by the
        // writer, which refuses before it writes.
        NtfsVolume v;
        if (v.device.InitDiskPath(dest, true) == kDeviceOk && LoadMftRecordZero(v) == NtfsStatus::kOk)
            room = FreshVolumeRoom((v.geometry.totalSectors + 1) * v.geometry.bytesPerSector, clusterBytes);
    }
    const SpaceNeeded needed = SpaceToPlace(recordCount, dataBytes, clusterBytes);
    // Example: 1,000 clusters of 4,096 bytes needed against 900 of room refuses, and the text
    // reports 4,096,000 bytes needed against 3,686,400.
    if (needed.Total() <= room) return true;
    *error = texts::TooSmall(what, needed.Total() * clusterBytes, room * clusterBytes, dest);
    return false;
}

}  // namespace tav::ops
