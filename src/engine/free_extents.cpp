/*
 * Keeps a destination's free clusters as extents, indexed by start for taking a given range and by
 * size for handing out the largest first, with a running total. Insert and Erase change both
 * indexes and the total together. Allocation and taking split an extent and reinsert what is left,
 * never merging neighbours.
 */
#include "engine/free_extents.h"

#include <iterator>

namespace tav {
namespace {

void Insert(FreeExtentList& list, std::uint64_t start, std::uint64_t length) {
    // A zero length is dropped, so a split that leaves nothing on one side adds no empty extent.
    if (length == 0) return;
    list.byStart.emplace(start, length);
    list.bySize.insert(FreeExtent{start, length});
    list.freeClusters += length;
}

void Erase(FreeExtentList& list, std::map<std::uint64_t, std::uint64_t>::iterator it) {
    list.bySize.erase(FreeExtent{it->first, it->second});
    list.freeClusters -= it->second;
    list.byStart.erase(it);
}

}  // namespace

FreeExtentList BuildFreeExtents(const ClusterBitmap& taken, std::uint64_t from, std::uint64_t to) {
    FreeExtentList list;
    if (to > taken.clusters) to = taken.clusters;
    std::uint64_t c = from;
    while (c < to) {
        // Whole bytes of taken clusters are skipped at once.
        if ((c & 7) == 0 && c + 8 <= to && taken.bytes[c >> 3] == 0xFF) {
            c += 8;
            continue;
        }
        if (IsClusterUsed(taken, c)) {
            ++c;
            continue;
        }
        const std::uint64_t start = c;
        while (c < to) {
            if ((c & 7) == 0 && c + 8 <= to && taken.bytes[c >> 3] == 0) {
                c += 8;
                continue;
            }
            if (IsClusterUsed(taken, c)) break;
            ++c;
        }
        Insert(list, start, c - start);
    }
    return list;
}

bool AllocateExtent(FreeExtentList& list, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted) {
    if (list.bySize.empty() || wanted == 0) return false;
    const FreeExtent head = *list.bySize.begin();
    *start = head.start;
    *granted = head.length > wanted ? wanted : head.length;
    // Granting 30 from an extent of 100 at 500 gives start 500 and reinserts the remaining 70 at
    // 530.
    Erase(list, list.byStart.find(head.start));
    Insert(list, head.start + *granted, head.length - *granted);
    return true;
}

std::uint64_t FreeRunAt(const FreeExtentList& list, std::uint64_t start) {
    // upper_bound and one step back find the extent starting at or before `start`: for an extent
    // of 100 at 500, start 550 gives 50 and start 600 gives 0.
    auto it = list.byStart.upper_bound(start);
    if (it == list.byStart.begin()) return 0;
    --it;
    const std::uint64_t end = it->first + it->second;
    return start < end ? end - start : 0;
}

bool TakeRange(FreeExtentList& list, std::uint64_t start, std::uint64_t length) {
    if (length == 0 || FreeRunAt(list, start) < length) return false;
    auto it = std::prev(list.byStart.upper_bound(start));
    const std::uint64_t from = it->first, end = it->first + it->second;
    Erase(list, it);
    Insert(list, from, start - from);
    Insert(list, start + length, end - start - length);
    return true;
}

bool AllocateExtent(FreeSpace& space, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted) {
    // The reserve is reached only once the outside list has no extent left; with `wanted` 0
    // neither list grants anything.
    return AllocateExtent(space.outside, wanted, start, granted) ||
           AllocateExtent(space.reserve, wanted, start, granted);
}

}  // namespace tav
