#include "platform/temporary_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"
#include "platform/storage.h"

namespace tav::platform {

std::unique_ptr<TemporaryMount> TemporaryMount::Ntfs(const std::string& device, std::string* error, bool readOnly) {
    const std::string base = ::geteuid() == 0 ? "/run/tavolin" : "/tmp";
    ::mkdir(base.c_str(), 0755);
    std::string dir = base + "/mount-XXXXXX";  // mkdtemp makes it 0700
    if (::mkdtemp(dir.data()) == nullptr) {
        *error = "cannot make a folder to mount " + device + " on";
        return nullptr;
    }
    // ntfs-3g opens the device exclusively; a hold of this process's own
    // steps aside while the mount stands.
    const bool setAside = SetAsideExclusive(device);
    const std::string options = std::string(readOnly ? "ro" : "noatime") + ",nosuid,nodev,noexec";
    const ProcessOutcome o = RunProcess({"ntfs-3g", "-o", options, device, dir});
    if (o.exitCode != 0) {
        // Stopped while ntfs-3g started, the mount may stand all the same.
        ::umount2(dir.c_str(), MNT_DETACH);
        if (setAside) TakeBackExclusive(device);
        ::rmdir(dir.c_str());
        *error = o.interrupted ? "stopped by the user" : "ntfs-3g cannot mount " + device + ": " + o.output;
        return nullptr;
    }
    std::unique_ptr<TemporaryMount> m(new TemporaryMount());
    m->path_ = dir;
    m->device_ = device;
    m->setAside_ = setAside;
    return m;
}

TemporaryMount::~TemporaryMount() {
    ::sync();
    // Straight through the system, not a child program: a stop asked of
    // this program ends its children, and the mount must go all the same.
    // A folder still in use is detached instead and goes once released.
    if (::umount2(path_.c_str(), 0) != 0 && errno != EINVAL) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
    if (setAside_) TakeBackExclusive(device_);
}

}  // namespace tav::platform
