// A volume's cluster bitmap ($Bitmap's data): one bit a cluster, set when
// the cluster is in use. Bits at or past `clusters` are never read or set.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

struct ClusterBitmap {
    std::vector<std::uint8_t> bytes;  // cluster n is bit n % 8 of byte n / 8
    std::uint64_t clusters = 0;       // clusters the volume has
};

// A clear bitmap of at least `byteSize` bytes for `clusters` clusters.
ClusterBitmap MakeClusterBitmap(std::uint64_t clusters, std::uint64_t byteSize);
// A bitmap over bytes read from a volume. Clusters that the bytes do not
// cover read as in use, so that a short or damaged $Bitmap never shows
// free space that is not there.
ClusterBitmap ClusterBitmapFromBytes(std::vector<std::uint8_t> bytes, std::uint64_t clusters);

void MarkClustersUsed(ClusterBitmap& bitmap, std::uint64_t start, std::uint64_t count);
bool IsClusterUsed(const ClusterBitmap& bitmap, std::uint64_t cluster);
std::uint64_t CountUsedClusters(const ClusterBitmap& bitmap);

}  // namespace tav
