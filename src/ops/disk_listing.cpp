/*
 * Lists the disks the platform reports, leaving out optical drives and zero-byte ones, and marks a
 * disk as holding the system when the root file system is on it or on any of its partitions, or
 * when it is among the rescue media's disks.
 */
#include "ops/disk_listing.h"

#include <algorithm>

#include "inventory/rescue_media.h"
#include "platform/disks.h"

namespace tav::ops {

std::vector<DiskChoice> ListWholeDisks() {
    std::vector<DiskChoice> out;
    const std::vector<std::string> media = RescueMediaDisks(RescueMediaId());
    for (const platform::DiskInfo& d : platform::ListDisks()) {
        if (d.optical || d.bytes == 0) continue;
        bool holdsSystem = platform::HoldsRootFileSystem(d.devicePath) ||
                           std::find(media.begin(), media.end(), d.devicePath) != media.end();
        // One partition holding the root file system is enough to mark the whole disk.
        for (const platform::PartitionInfo& p : platform::ListPartitions(d))
            holdsSystem = holdsSystem || platform::HoldsRootFileSystem(p.devicePath);
        out.push_back(DiskChoice{d.devicePath, d.model, d.serial, d.bytes, d.removable, holdsSystem});
    }
    return out;
}

}  // namespace tav::ops
