// What the other processes of the machine hold open, read from
// /proc/PID/fd: the file or device behind each descriptor, however it is
// named now (renamed, deleted, or in another mount namespace).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/mount_table.h"

namespace tav::platform {

struct OpenFile {
    int pid = 0;
    int fd = -1;          // the process's descriptor
    std::string program;  // the process's command name
    dev_t device = 0;     // the file's filesystem and inode
    ino_t inode = 0;
    dev_t rdev = 0;       // the device a block device node stands for
    bool blockDevice = false;
    bool writable = false;  // opened for writing
    std::string name;       // its name now, as the process sees it ("" unknown)
};

// True when descriptor `fd` of process `pid` is the very open file
// `ownFd` of this process (handed down, not opened again); false when it
// is another or it cannot be told.
bool SameOpenFile(int pid, int fd, int ownFd);

// The regular files and block devices other processes hold open that
// `wanted` picks (it sees the file's identity: device, inode, rdev, type);
// the processes that end meanwhile are left out. `mounts` are the mount
// tables of every namespace (ReadEveryMountTable).
std::vector<OpenFile> OtherProcessesOpenFiles(const std::vector<MountEntry>& mounts,
                                              const std::function<bool(const OpenFile&)>& wanted);

// What process `pid` holds of /dev/fuse, through which a user-space file
// system's server answers its mount.
struct FuseService {
    bool open = false;  // it holds /dev/fuse open
    // The connections it serves, as the kernel numbers them (a mount's
    // device, major << 20 | minor); false in `known` when a descriptor
    // does not say (kernels before fdinfo told it).
    std::vector<unsigned long> connections;
    bool known = true;
};
FuseService FuseServiceOf(int pid);

}  // namespace tav::platform
