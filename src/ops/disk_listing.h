// The machine's whole disks, for a face to offer as the source and the
// destination of a whole-disk copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav::ops {

struct DiskChoice {
    std::string devicePath;  // "/dev/sdb"
    std::string model;       // "" when the device reports none
    std::string serial;
    std::uint64_t bytes = 0;
    bool removable = false;
    // The running system's root file system lies on it, or it is the rescue
    // media this system started from: never a destination.
    bool holdsSystem = false;
};

// Every whole disk the system lists (loop devices included), in its order;
// optical drives and empty devices left out.
std::vector<DiskChoice> ListWholeDisks();

}  // namespace tav::ops
