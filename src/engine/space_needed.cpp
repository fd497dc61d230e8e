/*
 * Counts in clusters what a transfer places on its destination and what a freshly formatted volume
 * leaves for it. Each count rounds byte totals up to whole clusters through one helper. A zero
 * cluster size yields zeros instead of a division.
 */
#include "engine/space_needed.h"

#include "ntfs/layout.h"

namespace tav {
namespace {

std::uint64_t ClustersFor(std::uint64_t bytes, std::uint64_t clusterBytes) {
    return (bytes + clusterBytes - 1) / clusterBytes;
}

constexpr std::uint64_t kBootBytes = 8192;

}  // namespace

SpaceNeeded SpaceToPlace(std::uint64_t recordCount, std::uint64_t dataBytes, std::uint64_t clusterBytes) {
    SpaceNeeded n;
    if (clusterBytes == 0) return n;
    n.mftClusters = ClustersFor(recordCount * ntfs::kRecordSize, clusterBytes);
    // One bitmap bit per record, rounded up to whole 8-byte words: 65 records take 2 words, so 16
    // bytes.
    n.mftBitmapClusters = ClustersFor((recordCount + 63) / 64 * 8, clusterBytes);
    n.dataClusters = ClustersFor(dataBytes, clusterBytes);
    return n;
}

std::uint64_t FreshVolumeRoom(std::uint64_t deviceBytes, std::uint64_t clusterBytes) {
    if (clusterBytes == 0 || deviceBytes < 512) return 0;
    const std::uint64_t clusters = (deviceBytes - 512) / clusterBytes;
    // One bit per cluster, rounded up to bytes and then to a multiple of 8 bytes: 100 clusters
    // need 13 bytes, which become 16.
    const std::uint64_t bitmapBytes = ((clusters + 7) / 8 + 7) / 8 * 8;
    const std::uint64_t kept = ClustersFor(kBootBytes, clusterBytes) + ClustersFor(bitmapBytes, clusterBytes);
    return clusters > kept ? clusters - kept : 0;
}

}  // namespace tav
