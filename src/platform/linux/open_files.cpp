#include "platform/linux/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

namespace tav::platform {
namespace {

bool IsNumber(const char* name, long* value) {
    char* end = nullptr;
    *value = std::strtol(name, &end, 10);
    return end != name && *end == '\0' && *value >= 0;
}

// What a descriptor's fdinfo says: its access mode, the mount it was
// opened on and its inode.
struct FdInfo {
    bool writable = true;  // unknown: taken as a writer
    long mountId = -1;
    ino_t inode = 0;
};

FdInfo ReadFdInfo(const std::string& path) {
    FdInfo info;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value) {
        if (key == "flags:") info.writable = (std::strtoul(value.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY;
        else if (key == "mnt_id:") info.mountId = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "ino:") info.inode = static_cast<ino_t>(std::strtoull(value.c_str(), nullptr, 10));
    }
    return info;
}

// File systems whose files are asked for through a server that may never
// answer (a user's FUSE daemon, a network): their open files are known by
// the mount's device and the inode fdinfo gives, never by a stat.
bool AnsweredByAServer(const std::string& fsType) {
    static const char* const kinds[] = {"fuse", "nfs", "cifs", "smb3", "9p", "ceph", "afs", "glusterfs"};
    for (const char* k : kinds)
        if (fsType.rfind(k, 0) == 0) return true;
    return false;
}

}  // namespace

std::vector<OpenFile> OtherProcessesOpenFiles(const std::vector<MountEntry>& mounts,
                                              const std::function<bool(const OpenFile&)>& wanted) {
    std::vector<OpenFile> out;
    // Mount ids are unique across namespaces.
    std::map<long, const MountEntry*> mountsById;
    for (const MountEntry& m : mounts) mountsById[m.id] = &m;
    const long self = static_cast<long>(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* p = ::readdir(proc)) {
        long pid = 0;
        if (!IsNumber(p->d_name, &pid) || pid == self) continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) continue;
        std::string program;
        while (const dirent* f = ::readdir(fds)) {
            long fd = 0;
            if (!IsNumber(f->d_name, &fd)) continue;
            const FdInfo info = ReadFdInfo(base + "/fdinfo/" + f->d_name);
            OpenFile o;
            o.pid = static_cast<int>(pid);
            const auto mount = mountsById.find(info.mountId);
            if (mount != mountsById.end() && AnsweredByAServer(mount->second->fsType)) {
                o.device = makedev(mount->second->major, mount->second->minor);
                o.inode = info.inode;
            } else {
                struct stat st {};
                // stat through the descriptor's link reaches the open file
                // itself, whatever its name has become.
                if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
                if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
                o.device = st.st_dev;
                o.inode = st.st_ino;
                o.blockDevice = S_ISBLK(st.st_mode);
                o.rdev = o.blockDevice ? st.st_rdev : 0;
            }
            if (!wanted(o)) continue;
            if (program.empty()) {
                std::ifstream comm(base + "/comm");
                std::getline(comm, program);
            }
            o.program = program;
            o.writable = info.writable;
            char name[PATH_MAX];
            const ssize_t n = ::readlink((base + "/fd/" + f->d_name).c_str(), name, sizeof name);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof name) o.name.assign(name, static_cast<std::size_t>(n));
            out.push_back(o);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

}  // namespace tav::platform
