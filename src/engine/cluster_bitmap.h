// The destination's cluster bitmap as the writer rebuilds it.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

struct ClusterBitmap {
    std::vector<std::uint8_t> bytes;  // cluster n is bit n % 8 of byte n / 8
    std::uint64_t clusters = 0;       // clusters the volume has; bits past them are never set
};

ClusterBitmap MakeClusterBitmap(std::uint64_t clusters, std::uint64_t byteSize);
void MarkClustersUsed(ClusterBitmap& bitmap, std::uint64_t start, std::uint64_t count);
bool IsClusterUsed(const ClusterBitmap& bitmap, std::uint64_t cluster);

}  // namespace tav
