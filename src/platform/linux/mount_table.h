// The process's mount table (/proc/self/mountinfo), parsed once per call.
#pragma once

#include <string>
#include <vector>

namespace tav::platform {

struct MountEntry {
    unsigned major = 0, minor = 0;  // the mounted device's numbers
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

std::vector<MountEntry> ReadMountTable();

}  // namespace tav::platform
