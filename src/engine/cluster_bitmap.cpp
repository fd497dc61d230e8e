/*
 * Sets runs of cluster bits and reads single ones, clipping or ignoring clusters past the count.
 */
#include "engine/cluster_bitmap.h"

#include <algorithm>
#include <cstring>

namespace tav {

ClusterBitmap MakeClusterBitmap(std::uint64_t clusters, std::uint64_t byteSize) {
    ClusterBitmap b;
    b.clusters = clusters;
    // There is at least one bit per cluster, whatever byteSize asks for.
    b.bytes.assign(std::max<std::uint64_t>(byteSize, (clusters + 7) / 8), 0);
    return b;
}

void MarkClustersUsed(ClusterBitmap& b, std::uint64_t start, std::uint64_t count) {
    if (start >= b.clusters) return;
    std::uint64_t end = std::min(b.clusters, start + count);
    std::uint64_t c = start;
    // Sets single bits up to a byte boundary, then whole bytes by memset, then the tail: start 3
    // with count 17 sets bits 3 to 7, then byte 1, then bits 16 to 19.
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

}  // namespace tav
