/*
 * Reads and changes the volume flags held in $Volume's resident $VOLUME_INFORMATION, and compares
 * $MFTMirr against $MFT. FlagsField locates the 16-bit flags field and checks its bounds;
 * GetVolumeFlags and SetVolumeFlags work on a record already in memory form. MarkVolumeDirty sets
 * the dirty bit through the record cache, flushes it, writes the same record in on-disk form into
 * the mirror's copy and then syncs the device. MirrorDisagreement compares up to four mirrored
 * records and returns the first mismatch as text, or an empty string.
 */
#include "ntfs/volume_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/runlist.h"
#include "platform/device_io.h"

namespace tav {
namespace {

// The number of leading $MFT records compared against the mirror.
constexpr std::uint64_t kMirroredRecords = 4;

// The value bytes of the record's resident $VOLUME_INFORMATION, or nullptr.
const std::uint8_t* FlagsField(const std::uint8_t* record, std::uint32_t recordSize) {
    const std::uint8_t* a = FindAttribute(record, recordSize, ntfs::kAttrTypeVolumeInformation);
    if (a == nullptr || IsNonResident(a)) return nullptr;
    const std::uint32_t length = AttributeLength(a);
    const std::uint32_t valueOffset = Le16(a + ntfs::kAttrValueOffset);
    const std::uint32_t valueLength = Le32(a + ntfs::kAttrValueLength);
    // The value must hold the flags field, which occupies 2 bytes at kVolumeFlags, and must lie
    // inside the attribute. The check is written with a subtraction so that offset plus length is
    // never computed.
    if (valueLength < ntfs::kVolumeFlags + 2 || valueOffset > length || valueLength > length - valueOffset) return nullptr;
    return a + valueOffset + ntfs::kVolumeFlags;
}

}  // namespace

bool GetVolumeFlags(const std::uint8_t* record, std::uint32_t recordSize, std::uint16_t* flags) {
    const std::uint8_t* f = FlagsField(record, recordSize);
    if (f == nullptr) return false;
    *flags = Le16(f);
    return true;
}

bool SetVolumeFlags(std::uint8_t* record, std::uint32_t recordSize, std::uint16_t flags) {
    const std::uint8_t* f = FlagsField(record, recordSize);
    if (f == nullptr) return false;
    PutLe16(const_cast<std::uint8_t*>(f), flags);
    return true;
}

bool ReadVolumeFlags(NtfsVolume& v, std::uint16_t* flags) {
    std::vector<std::uint8_t> record(ntfs::kRecordSize);
    if (!ReadRecordDirect(v, ntfs::kVolumeRecordNumber, record.data())) return false;
    return GetVolumeFlags(record.data(), ntfs::kRecordSize, flags);
}

bool MarkVolumeDirty(const std::string& path) {
    NtfsVolume v;
    if (v.device.InitDiskPath(path, false) != 0 || LoadMftRecordZero(v) != NtfsStatus::kOk) return false;
    // Fix-ups are applied so that the flags are edited in memory form. The cache slot is marked as
    // fixed, so the flush re-stamps its sector tails.
    std::uint8_t* record = const_cast<std::uint8_t*>(ReadRecord(v, ntfs::kVolumeRecordNumber, true));
    std::uint16_t flags = 0;
    if (record == nullptr || !GetVolumeFlags(record, ntfs::kRecordSize, &flags) ||
        !SetVolumeFlags(record, ntfs::kRecordSize, flags | ntfs::kVolumeIsDirty))
        return false;
    // A copy of the edited record, taken before the flush, that PrepareFixups turns into on-disk
    // form for the mirror.
    std::vector<std::uint8_t> onDisk(record, record + ntfs::kRecordSize);
    MarkRecordDirty(v, ntfs::kVolumeRecordNumber);
    // The record must be marked dirty before the flush, because FlushRecordCache writes nothing
    // while no record in the group is dirty.
    if (!FlushRecordCache(v) || !PrepareFixups(onDisk.data(), ntfs::kRecordSize)) return false;
    // The mirror's copy of the record, where the mirror holds it.
    std::vector<std::uint8_t> mirrorRecord(ntfs::kRecordSize);
    if (!ReadRecordDirect(v, ntfs::kMirrorRecordNumber, mirrorRecord.data())) return false;
    const std::uint8_t* data = FindAttribute(mirrorRecord.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
    std::uint64_t lcn = 0, left = 0;
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    // The record's byte offset within the mirror's data. For example, record 3 gives 3 * 1024 =
    // 3072.
    const std::uint64_t at = ntfs::kVolumeRecordNumber * ntfs::kRecordSize;
    // $MFT is already updated at this point, so a mirror that is too short, unmapped or sparse at
    // this position (lcn 0) still counts as success.
    if (data == nullptr || Le64(data + ntfs::kAttrRealSize) < at + ntfs::kRecordSize ||
        !MapVcn(data, at / clusterBytes, &lcn, &left) || lcn == 0)
        return true;  // a mirror too short to hold it
    // A record may span two clusters when clusters are smaller than records.
    for (std::uint64_t done = 0; done < ntfs::kRecordSize;) {
        const std::uint64_t byte = at + done;
        if (!MapVcn(data, byte / clusterBytes, &lcn, &left) || lcn == 0) return false;
        // The write stops at the cluster boundary. For example, with 512-byte clusters, 1024 bytes
        // are written as two pieces of 512, each placed through its own MapVcn lookup.
        const std::uint64_t n = std::min<std::uint64_t>(ntfs::kRecordSize - done, clusterBytes - byte % clusterBytes);
        if (!WriteVolumeBytes(v, lcn * clusterBytes + byte % clusterBytes, static_cast<std::uint32_t>(n), onDisk.data() + done))
            return false;
        done += n;
    }
    return platform::SyncDevice(v.device.Handle());
}

std::string MirrorDisagreement(NtfsVolume& v) {
    std::vector<std::uint8_t> mirrorRecord(ntfs::kRecordSize);
    if (!ReadRecordDirect(v, ntfs::kMirrorRecordNumber, mirrorRecord.data())) return "$MFTMirr's record cannot be read";
    const std::uint8_t* data = FindAttribute(mirrorRecord.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
    if (data == nullptr || !IsNonResident(data)) return "$MFTMirr has no data on disk";
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    // Windows keeps the first four records mirrored ($MFT, $MFTMirr,
    // $LogFile, $Volume), however many the mirror's clusters could hold:
    // with large clusters the rest of its data is never brought up to date.
    const std::uint64_t records =
        std::min<std::uint64_t>(Le64(data + ntfs::kAttrRealSize) / ntfs::kRecordSize, kMirroredRecords);
    if (records == 0) return "$MFTMirr is empty";
    // For example, 4 records with 4096-byte clusters give (4096 + 4095) / 4096 = 1 cluster.
    const std::uint64_t clusters = (records * ntfs::kRecordSize + clusterBytes - 1) / clusterBytes;
    std::vector<std::uint8_t> mirror(clusters * clusterBytes);
    if (!ReadAttributeClusters(v, data, 0, clusters, mirror.data())) return "$MFTMirr cannot be read";
    std::vector<std::uint8_t> mft(ntfs::kRecordSize);
    for (std::uint64_t r = 0; r < records; ++r) {
        std::uint8_t* m = mirror.data() + r * ntfs::kRecordSize;
        if (!ReadRecordDirect(v, r, mft.data())) return "file record " + std::to_string(r) + " cannot be read";
        // Records in $MFT that are free or do not carry the FILE signature are not compared.
        if (Le32(mft.data()) != ntfs::kFileSignature || !(Le16(mft.data() + ntfs::kRecFlags) & ntfs::kRecordInUse))
            continue;
        const std::uint32_t inUse = Le32(mft.data() + ntfs::kRecBytesInUse);
        // The mirror copy has its fix-ups applied and is compared over the $MFT record's bytes in
        // use, so differences past that point are ignored.
        if (ApplyFixups(m, ntfs::kRecordSize) != FixupResult::kOk || inUse > ntfs::kRecordSize ||
            std::memcmp(m, mft.data(), inUse) != 0)
            return "$MFTMirr does not match $MFT at record " + std::to_string(r);
    }
    // An empty string means every compared record agreed.
    return {};
}

}  // namespace tav
