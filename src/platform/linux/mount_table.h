// The mount tables of the machine: this process's (/proc/self/mountinfo)
// and that of every mount namespace a process lives in.
#pragma once

#include <string>
#include <vector>

namespace tav::platform {

struct MountEntry {
    long id = -1;                   // the mount's id, unique across namespaces
    unsigned major = 0, minor = 0;  // the mounted device's numbers
    std::string mountPoint;
    std::string fsType;
    std::string source;
    // A process living in the namespace the entry was read from (0: this
    // process's own namespace); its names resolve under /proc/PID/root.
    int pid = 0;
};

std::vector<MountEntry> ReadMountTable();
// The table in the mountinfo file `mountinfo`, read as that of process `pid`.
std::vector<MountEntry> ReadMountTableOf(const std::string& mountinfo, int pid);

// The mounts of every mount namespace on the machine, this process's own
// first, each namespace read once through one of its processes.
std::vector<MountEntry> ReadEveryMountTable();

// Where a name a mount entry holds leads, seen from the entry's namespace.
std::string ResolvableName(const MountEntry& entry, const std::string& name);

}  // namespace tav::platform
