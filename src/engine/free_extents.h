// The destination's free space while a copy or restore places runs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "ntfs/cluster_bitmap.h"

namespace tav {

struct FreeExtent {
    std::uint64_t start = 0;   // cluster
    std::uint64_t length = 0;  // clusters
};

// Free extents, handed out largest first; among equal lengths the lower
// cluster first. Any free range can also be taken by its position.
struct FreeExtentList {
    struct LargestFirst {
        bool operator()(const FreeExtent& a, const FreeExtent& b) const {
            return a.length != b.length ? a.length > b.length : a.start < b.start;
        }
    };
    std::map<std::uint64_t, std::uint64_t> byStart;  // start -> length
    std::set<FreeExtent, LargestFirst> bySize;
    std::uint64_t freeClusters = 0;
};

// The clusters of [from, to) that `taken` leaves free.
FreeExtentList BuildFreeExtents(const ClusterBitmap& taken, std::uint64_t from, std::uint64_t to);
inline FreeExtentList BuildFreeExtents(const ClusterBitmap& taken) {
    return BuildFreeExtents(taken, 0, taken.clusters);
}

// Grants up to `wanted` clusters from the start of the largest extent.
// False when no free extent is left.
bool AllocateExtent(FreeExtentList& list, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted);

// The free clusters from `start` on to the end of their extent; 0 when
// `start` is not free.
std::uint64_t FreeRunAt(const FreeExtentList& list, std::uint64_t start);

// Takes [start, start + length) out of the list when all of it is free.
bool TakeRange(FreeExtentList& list, std::uint64_t start, std::uint64_t length);

// The destination's free space in two tiers: what lies outside the MFT's
// reserve is given out first, the reserve once nothing else is left (as
// Windows lets files into its MFT zone when the volume is full).
struct FreeSpace {
    FreeExtentList outside;
    FreeExtentList reserve;
    std::uint64_t FreeClusters() const { return outside.freeClusters + reserve.freeClusters; }
};

bool AllocateExtent(FreeSpace& space, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted);

}  // namespace tav
