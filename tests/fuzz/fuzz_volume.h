// A small NTFS volume around fuzz input, for the targets that read through
// an opened volume: the boot sector and $MFT's record 0 are well formed,
// some of the other records and the clusters after the $MFT come from the
// input. The input:
//   byte 0     cluster size: 512 << (byte % 4)
//   byte 1     the first record taken from the input (1 to 15)
//   byte 2     how many records follow (as many as fit before record 16)
//   byte 3     left to the target
//   then       the records, in memory form (fix-ups applied: they are
//              prepared here, so that the walk gets past them)
//   the rest   the clusters from kDataAt on (index blocks and attribute
//              lists in on-disk form)
// The volume is a memory file, opened by its /proc path like any image.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/fault_injection.h"

namespace tavfuzz {

inline constexpr std::size_t kVolumeHeader = 4;
inline constexpr std::size_t kVolumeMftAt = 8192;  // a whole number of clusters of any size here
inline constexpr std::size_t kVolumeRecords = 16;
inline constexpr std::size_t kVolumeDataAt = kVolumeMftAt + kVolumeRecords * 1024;

inline std::uint32_t VolumeClusterBytes(const std::uint8_t* data) { return 512u << (data[0] % 4); }

// $MFT's record 0: an unnamed non-resident $DATA over the 16 records.
inline void PutVolumeRecordZero(std::uint8_t* r, std::uint32_t clusterBytes) {
    tav::PutLe32(r, tav::ntfs::kFileSignature);
    tav::PutLe16(r + 0x04, 0x30);
    tav::PutLe16(r + 0x06, 3);
    tav::PutLe16(r + 0x14, 0x38);
    tav::PutLe16(r + 0x16, tav::ntfs::kRecordInUse);
    tav::PutLe32(r + 0x18, 0x38 + 0x48 + 8);
    tav::PutLe32(r + 0x1C, 1024);
    std::uint8_t* a = r + 0x38;
    const std::uint32_t clusters = kVolumeRecords * 1024 / clusterBytes;
    tav::PutLe32(a, tav::ntfs::kAttrTypeData);
    tav::PutLe32(a + 4, 0x48);
    a[8] = 1;
    tav::PutLe16(a + 0x0A, 0x40);
    tav::PutLe64(a + 0x18, clusters - 1);
    tav::PutLe16(a + 0x20, 0x40);
    tav::PutLe64(a + 0x28, kVolumeRecords * 1024);
    tav::PutLe64(a + 0x30, kVolumeRecords * 1024);
    tav::PutLe64(a + 0x38, kVolumeRecords * 1024);
    const std::uint8_t runs[] = {0x11, static_cast<std::uint8_t>(clusters),
                                 static_cast<std::uint8_t>(kVolumeMftAt / clusterBytes), 0x00};
    std::memcpy(a + 0x40, runs, sizeof runs);
    tav::PutLe32(a + 0x48, tav::ntfs::kAttrTypeEnd);
    tav::PrepareFixups(r, 1024);
}

// The volume's bytes, or nothing when the input has no header.
inline std::vector<std::uint8_t> VolumeBytes(const std::uint8_t* data, std::size_t size) {
    if (size < kVolumeHeader) return {};
    const std::uint32_t clusterBytes = VolumeClusterBytes(data);
    const std::size_t first = std::clamp<std::size_t>(data[1], 1, kVolumeRecords - 1);
    std::size_t count = std::min<std::size_t>(data[2], kVolumeRecords - first);
    count = std::min(count, (size - kVolumeHeader) / 1024);
    const std::uint8_t* records = data + kVolumeHeader;
    const std::uint8_t* rest = records + count * 1024;
    const std::size_t restBytes = size - kVolumeHeader - count * 1024;
    const std::size_t bytes = (kVolumeDataAt + restBytes + clusterBytes - 1) / clusterBytes * clusterBytes;
    std::vector<std::uint8_t> volume(bytes, 0);

    std::uint8_t* boot = volume.data();
    boot[0] = 0xEB;
    std::memcpy(boot + 3, "NTFS    ", 8);
    tav::PutLe16(boot + 0x0B, 512);
    boot[0x0D] = static_cast<std::uint8_t>(clusterBytes / 512);
    tav::PutLe64(boot + 0x28, bytes / 512);
    tav::PutLe64(boot + 0x30, kVolumeMftAt / clusterBytes);
    tav::PutLe64(boot + 0x38, kVolumeMftAt / clusterBytes + 1);
    boot[0x40] = 0xF6;  // 1024-byte records
    boot[0x44] = 0x01;  // 1-cluster index blocks
    boot[510] = 0x55;
    boot[511] = 0xAA;
    PutVolumeRecordZero(volume.data() + kVolumeMftAt, clusterBytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* r = volume.data() + kVolumeMftAt + (first + i) * 1024;
        std::memcpy(r, records + i * 1024, 1024);
        tav::PrepareFixups(r, 1024);
    }
    if (restBytes != 0) std::memcpy(volume.data() + kVolumeDataAt, rest, restBytes);
    return volume;
}

// Pauses between retries of a failed read are skipped: a hostile volume
// fails reads all the time, and the target would wait more than it runs.
struct NoWaits : tav::platform::IoFaults {
    NoWaits() { tav::platform::SetIoFaults(this); }
    ~NoWaits() override { tav::platform::SetIoFaults(nullptr); }
    bool SkipSleep() override { return true; }
};

// The volume a run reads through: one for every run, its record cache's
// 2 MiB kept allocated between runs (a fresh allocation each time, and its
// page faults, took most of a run), everything else starting anew. The
// device is closed when the run ends.
class ReusedVolume {
public:
    ReusedVolume() {
        tav::NtfsVolume& v = Get();
        v.device.Close();
        v.geometry = {};
        v.recordSize = 0;
        v.recordZero.clear();
        v.mftRuns.clear();
        v.mftDataSize = 0;
        v.records.clear();
        v.cache.group = ~0ull;
        v.cache.fixed.reset();
        v.cache.torn.reset();
        v.cache.dirty.reset();
        v.errorText.clear();
    }
    ~ReusedVolume() { Get().device.Close(); }
    ReusedVolume(const ReusedVolume&) = delete;
    ReusedVolume& operator=(const ReusedVolume&) = delete;

    tav::NtfsVolume& Get() {
        static tav::NtfsVolume v;
        return v;
    }
};

// `bytes` in a memory file, named by a path any open call takes.
class VolumeFile {
public:
    explicit VolumeFile(const std::vector<std::uint8_t>& bytes) {
        fd_ = ::memfd_create("tavolin-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == bytes.size()) path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~VolumeFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;

    // Empty when the file could not be made.
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace tavfuzz
