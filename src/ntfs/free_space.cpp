#include "ntfs/free_space.h"

#include <vector>

#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {

bool NtfsFreeBytes(const std::string& path, std::uint64_t* freeBytes) {
    NtfsVolume v;
    if (v.device.InitDiskPath(path, true) != 0 || LoadMftRecordZero(v) != NtfsStatus::kOk) return false;
    const std::uint8_t* r = ReadRecord(v, ntfs::kBitmapRecordNumber, true);
    if (r == nullptr) return false;
    std::vector<std::uint8_t> record(r, r + ntfs::kRecordSize);
    const std::uint8_t* data = FindAttribute(record.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
    if (data == nullptr || !IsNonResident(data)) return false;
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    const std::uint64_t clusters = v.geometry.totalSectors / v.geometry.sectorsPerCluster;
    const std::uint64_t allocated = Le64(data + ntfs::kAttrAllocatedSize);
    std::vector<std::uint8_t> bitmap(allocated);
    if (!ReadAttributeClusters(v, data, 0, allocated / clusterBytes, bitmap.data())) return false;
    std::uint64_t used = 0;
    for (std::uint64_t c = 0; c < clusters; ++c) used += (bitmap[c >> 3] >> (c & 7)) & 1;
    *freeBytes = (clusters - used) * clusterBytes;
    return true;
}

}  // namespace tav
