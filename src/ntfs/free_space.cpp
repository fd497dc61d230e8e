#include "ntfs/free_space.h"

#include <algorithm>
#include <vector>

#include "ntfs/cluster_bitmap.h"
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
    // Read what the bitmap allocates, but never more than the volume's
    // clusters need, nor more than the device's would: the on-disk size and
    // the volume's size are only claims.
    std::uint64_t deviceBytes = 0;
    if (!v.device.SizeBytes(&deviceBytes)) return false;
    const std::uint64_t reachable = std::min(clusters, deviceBytes / clusterBytes);
    const std::uint64_t needed = ((reachable + 7) / 8 + clusterBytes - 1) / clusterBytes;
    const std::uint64_t readClusters = std::min(Le64(data + ntfs::kAttrAllocatedSize) / clusterBytes, needed);
    std::vector<std::uint8_t> bytes(readClusters * clusterBytes);
    if (readClusters != 0 && !ReadAttributeClusters(v, data, 0, readClusters, bytes.data())) return false;
    // Clusters the bitmap does not reach count as used: only those it
    // covers are counted, so that a claim of more clusters costs no memory.
    const std::uint64_t covered = std::min<std::uint64_t>(clusters, bytes.size() * 8ull);
    const ClusterBitmap bitmap = ClusterBitmapFromBytes(std::move(bytes), covered);
    *freeBytes = (covered - CountUsedClusters(bitmap)) * clusterBytes;
    return true;
}

}  // namespace tav
