#include "engine/free_extents.h"

#include "log/logger.h"

namespace tav {

FreeExtentList BuildFreeExtents(const std::vector<bool>& taken) {
    std::vector<FreeExtent> found;
    std::uint64_t runStart = 0;
    bool inRun = false;
    for (std::uint64_t c = 0; c <= taken.size(); ++c) {
        const bool free = c < taken.size() && !taken[c];
        if (free && !inRun) {
            runStart = c;
            inRun = true;
        } else if (!free && inRun) {
            found.push_back(FreeExtent{runStart, c - runStart});
            inRun = false;
        }
    }
    FreeExtentList list;
    for (const FreeExtent& f : found) {
        auto it = list.extents.begin();
        while (it != list.extents.end() && it->length >= f.length) ++it;
        list.extents.insert(it, f);
        list.freeClusters += f.length;
    }
    return list;
}

bool AllocateExtent(FreeExtentList& list, std::uint64_t wanted, std::uint64_t* start, std::uint64_t* granted) {
    if (list.extents.empty() || wanted == 0) return false;
    FreeExtent& head = list.extents.front();
    *start = head.start;
    if (head.length > wanted) {
        *granted = wanted;
        head.start += wanted;
        head.length -= wanted;
    } else {
        *granted = head.length;
        list.extents.pop_front();
        Log().Debug("change lcn : %lld !", static_cast<long long>(*granted));
    }
    list.freeClusters -= *granted;
    return true;
}

}  // namespace tav
