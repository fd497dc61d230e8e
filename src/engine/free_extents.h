// The destination's free space while a copy or restore relocates runs.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace tav {

struct FreeExtent {
    std::uint64_t start = 0;  // cluster
    std::uint64_t length = 0;  // clusters
};

// Free extents, largest first; equal lengths keep the order they were
// added in (lower cluster first when built by a scan).
struct FreeExtentList {
    std::list<FreeExtent> extents;
    std::uint64_t freeClusters = 0;
};

// Builds the list from a map of clusters that must not be given out
// (true = taken), over clusters [0, clusters).
FreeExtentList BuildFreeExtents(const std::vector<bool>& taken);

// Grants up to `wanted` clusters from the start of the largest extent.
// False when no free extent is left.
bool AllocateExtent(FreeExtentList& list, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted);

}  // namespace tav
