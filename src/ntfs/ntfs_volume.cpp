/*
 * Opens a volume's device, checks its boot sector and loads $MFT record 0, whose unnamed $DATA run
 * list then maps every other record. LoadMftRecordZero fills in geometry, recordSize, mftRuns and
 * mftDataSize, and it must succeed before ReadRecordDirect will read anything, because that
 * function refuses while recordZero is empty. All reads and writes go through the device at
 * whole-sector offsets. ReadAttributeClusters turns an attribute's VCN range into volume reads and
 * zero-fills sparse runs.
 */
#include "ntfs/ntfs_volume.h"

#include <cstring>

#include "ntfs/attribute.h"
#include "ntfs/layout.h"

namespace tav {
namespace {

// Sets errorText and passes the status back, so each failure takes a single return.
NtfsStatus Fail(NtfsVolume& v, NtfsStatus status, std::string text) {
    v.errorText = std::move(text);
    return status;
}

bool PowerOfTwo(std::uint64_t x) { return x != 0 && (x & (x - 1)) == 0; }

std::uint64_t VolumeClusters(const NtfsVolume& v) {
    // This is only called after the sector-per-cluster check has shown the value is nonzero.
    return v.geometry.totalSectors / v.geometry.sectorsPerCluster;
}

}  // namespace

std::uint32_t OpenVolume(NtfsVolume& v, char16_t letter, bool readOnly) {
    return v.device.InitDisk(letter, readOnly);
}

bool ReadVolumeBytes(NtfsVolume& v, std::uint64_t offset, std::uint32_t length, void* buffer) {
    const std::uint32_t bps = v.geometry.bytesPerSector;
    // Only the offset must be sector-aligned, and the device must return exactly `length` bytes.
    if (bps == 0 || offset % bps != 0) return false;
    return v.device.ReadPointData(buffer, length, offset / bps) == length;
}

bool WriteVolumeBytes(NtfsVolume& v, std::uint64_t offset, std::uint32_t length, const void* buffer) {
    const std::uint32_t bps = v.geometry.bytesPerSector;
    if (bps == 0 || offset % bps != 0 || length % bps != 0) return false;
    return v.device.WritePointData(buffer, length, offset / bps) == length;
}

NtfsStatus LoadMftRecordZero(NtfsVolume& v) {
    const std::uint8_t* boot = v.device.BootSector();
    if (!v.device.IsOpen() || !IsNtfsBootSector(boot)) return Fail(v, NtfsStatus::kNotNtfs, "not an NTFS volume");
    v.geometry = ReadGeometry(boot);
    const NtfsGeometry& g = v.geometry;
    // Sector sizes must be a power of two from 512 to 4096.
    if (!PowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096)
        return Fail(v, NtfsStatus::kUnsupported, "unsupported sector size " + std::to_string(g.bytesPerSector));
    // Clusters may be at most 2 MiB.
    if (!PowerOfTwo(g.sectorsPerCluster) || ClusterBytes(g) > (2u << 20))
        return Fail(v, NtfsStatus::kUnsupported, "unsupported cluster size");
    v.recordSize = FileRecordSize(g);
    if (v.recordSize != ntfs::kRecordSize)
        return Fail(v, NtfsStatus::kUnsupported,
                    "unsupported file record size " + std::to_string(v.recordSize) + " (only 1024 is handled)");
    const std::uint64_t clusterBytes = ClusterBytes(g);
    if (g.mftLcn >= VolumeClusters(v)) return Fail(v, NtfsStatus::kDamaged, "$MFT lies outside the volume");

    v.recordZero.assign(v.recordSize, 0);
    if (!ReadVolumeBytes(v, g.mftLcn * clusterBytes, v.recordSize, v.recordZero.data()))
        return Fail(v, NtfsStatus::kReadFailed, "cannot read $MFT record 0");
    std::uint8_t* r = v.recordZero.data();
    if (Le32(r) != ntfs::kFileSignature) return Fail(v, NtfsStatus::kDamaged, "$MFT record 0 has no FILE signature");
    // Any torn block in record 0 refuses the volume.
    if (ApplyFixups(r, v.recordSize) != FixupResult::kOk)
        return Fail(v, NtfsStatus::kDamaged, "$MFT record 0 is damaged (update sequence)");
    // All of $MFT's runs must be in record 0 itself.
    if (FindAttribute(r, v.recordSize, ntfs::kAttrTypeAttributeList) != nullptr)
        return Fail(v, NtfsStatus::kUnsupported, "$MFT is described through an attribute list");
    const std::uint8_t* data = FindAttribute(r, v.recordSize, ntfs::kAttrTypeData);
    if (data == nullptr || !IsNonResident(data))
        return Fail(v, NtfsStatus::kDamaged, "$MFT has no non-resident unnamed $DATA");
    bool malformed = false;
    DecodeRuns(data, v.mftRuns, &malformed);
    v.mftDataSize = Le64(data + ntfs::kAttrRealSize);
    std::uint64_t clusters = 0;
    for (const DataRun& run : v.mftRuns) {
        // A sparse run, or one ending past the volume's last cluster, counts as damage.
        if (run.sparse || run.lcn + run.length > VolumeClusters(v)) malformed = true;
        clusters += run.length;
    }
    // The runs must start at VCN 0, cover the whole data size, and hold at least 16 records.
    if (malformed || Le64(data + ntfs::kAttrFirstVcn) != 0 || clusters * clusterBytes < v.mftDataSize ||
        v.mftDataSize < 16 * v.recordSize)
        return Fail(v, NtfsStatus::kDamaged, "$MFT's run list is damaged");
    return NtfsStatus::kOk;
}

// The count rounds down, and a zero record size gives 0.
std::uint64_t MftRecordCount(const NtfsVolume& v) { return v.recordSize ? v.mftDataSize / v.recordSize : 0; }

bool ReadAttributeClusters(NtfsVolume& v, const std::uint8_t* attr, std::uint64_t vcn, std::uint64_t count,
                           std::uint8_t* buffer) {
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    std::vector<DataRun> runs;
    DecodeRuns(attr, runs);
    while (count > 0) {
        const DataRun* hit = nullptr;
        for (const DataRun& r : runs)
            if (vcn >= r.vcn && vcn - r.vcn < r.length) hit = &r;
        if (hit == nullptr) return false;
        // For a run at VCN 100 of length 50, with vcn 120 and count 100, n is 30.
        const std::uint64_t n = std::min(count, hit->length - (vcn - hit->vcn));
        const std::uint64_t bytes = n * clusterBytes;
        // ReadVolumeBytes takes a 32-bit length, so any single piece above that size fails.
        if (bytes > UINT32_MAX) return false;
        if (hit->sparse) std::memset(buffer, 0, bytes);
        else if (!ReadVolumeBytes(v, (hit->lcn + (vcn - hit->vcn)) * clusterBytes, static_cast<std::uint32_t>(bytes), buffer))
            return false;
        buffer += bytes;
        vcn += n;
        count -= n;
    }
    return true;
}

bool ReadRecordDirect(NtfsVolume& v, std::uint64_t number, std::uint8_t* buffer) {
    if (v.recordZero.empty() || number >= MftRecordCount(v)) return false;
    // LoadMftRecordZero has already shown that this $DATA exists and is non-resident.
    const std::uint8_t* data = FindAttribute(v.recordZero.data(), v.recordSize, ntfs::kAttrTypeData);
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    const std::uint64_t byte = number * v.recordSize;
    const std::uint64_t vcn = byte / clusterBytes;
    const std::uint64_t within = byte % clusterBytes;
    // With 4096-byte clusters, record 5 starts at byte 5120, VCN 1 and offset 1024, so one cluster
    // is read. With 512-byte clusters it is VCN 10, offset 0, and 2 clusters.
    const std::uint64_t clusters = (within + v.recordSize + clusterBytes - 1) / clusterBytes;
    std::vector<std::uint8_t> temp(clusters * clusterBytes);
    if (!ReadAttributeClusters(v, data, vcn, clusters, temp.data())) return false;
    std::memcpy(buffer, temp.data() + within, v.recordSize);
    // A torn record fails the read, although its bytes have already been copied into `buffer`.
    return ApplyFixups(buffer, v.recordSize) == FixupResult::kOk;
}

}  // namespace tav
