/*
 * Sets, tests and counts one bit per cluster. Each routine bounds its work by `clusters`, not by
 * the byte count, which may be larger.
 */
#include "ntfs/cluster_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tav {

ClusterBitmap MakeClusterBitmap(std::uint64_t clusters, std::uint64_t byteSize) {
    ClusterBitmap b;
    b.clusters = clusters;
    // The buffer is never smaller than `clusters` needs, even when `byteSize` asks for less.
    b.bytes.assign(std::max<std::uint64_t>(byteSize, (clusters + 7) / 8), 0);
    return b;
}

ClusterBitmap ClusterBitmapFromBytes(std::vector<std::uint8_t> bytes, std::uint64_t clusters) {
    ClusterBitmap b;
    b.clusters = clusters;
    const std::uint64_t covered = static_cast<std::uint64_t>(bytes.size()) * 8;
    b.bytes = std::move(bytes);
    if (covered < clusters) {
        b.bytes.resize((clusters + 7) / 8, 0);
        // Example: 10 bytes for 100 clusters cover only 80 of them. The bitmap grows to 13 bytes,
        // and clusters 80 to 99 are set.
        MarkClustersUsed(b, covered, clusters - covered);
    }
    return b;
}

void MarkClustersUsed(ClusterBitmap& b, std::uint64_t start, std::uint64_t count) {
    if (start >= b.clusters) return;
    // Clipping `count` to the clusters left keeps start + count from overflowing or passing the
    // end.
    std::uint64_t end = std::min(b.clusters, start + std::min(count, b.clusters - start));
    std::uint64_t c = start;
    // Single bits are set up to a byte boundary, whole bytes are filled with memset, and the
    // leftover tail is set bit by bit.
    for (; c < end && (c & 7) != 0; ++c) b.bytes[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
    if (end - c >= 8) {
        const std::uint64_t whole = (end - c) >> 3;
        std::memset(&b.bytes[c >> 3], 0xFF, whole);
        c += whole << 3;
    }
    for (; c < end; ++c) b.bytes[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
}

bool IsClusterUsed(const ClusterBitmap& b, std::uint64_t cluster) {
    return cluster < b.clusters && (b.bytes[cluster >> 3] >> (cluster & 7)) & 1;
}

std::uint64_t CountUsedClusters(const ClusterBitmap& b) {
    const std::uint64_t whole = b.clusters / 8;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < whole; ++i) used += static_cast<std::uint64_t>(std::popcount(b.bytes[i]));
    // The last partial byte is counted bit by bit, so any bits past `clusters` are not counted.
    for (std::uint64_t c = whole * 8; c < b.clusters; ++c) used += IsClusterUsed(b, c) ? 1 : 0;
    return used;
}

}  // namespace tav
