#include "platform/linux/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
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
    long fuseConnection = -1;  // a /dev/fuse descriptor's connection, when told
};

// One read of the descriptor's fdinfo under `fdinfoDir`: the lines asked
// for come first, so a long tail (an epoll's or inotify's watches) that
// does not fit is left unread. A line missing keeps its cautious default.
FdInfo ReadFdInfo(int fdinfoDir, const char* fd) {
    FdInfo info;
    const int f = ::openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (f < 0) return info;
    char text[1024];
    const ssize_t n = ::read(f, text, sizeof text - 1);
    ::close(f);
    if (n <= 0) return info;
    text[n] = '\0';
    for (const char* line = text; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) break;  // a line cut short by the buffer
        if (std::strncmp(line, "flags:", 6) == 0)
            info.writable = (std::strtoul(line + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
        else if (std::strncmp(line, "mnt_id:", 7) == 0)
            info.mountId = std::strtol(line + 7, nullptr, 10);
        else if (std::strncmp(line, "ino:", 4) == 0)
            info.inode = static_cast<ino_t>(std::strtoull(line + 4, nullptr, 10));
        else if (std::strncmp(line, "fuse_connection:", 16) == 0)
            info.fuseConnection = static_cast<long>(std::strtoul(line + 16, nullptr, 10));
        line = end + 1;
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

bool SameOpenFile(int pid, int fd, int ownFd) {
    return ::syscall(SYS_kcmp, static_cast<pid_t>(pid), ::getpid(), KCMP_FILE, static_cast<unsigned long>(fd),
                     static_cast<unsigned long>(ownFd)) == 0;
}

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
        const int fdinfoDir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdinfoDir < 0) {
            ::closedir(fds);
            continue;
        }
        std::string program;
        while (const dirent* f = ::readdir(fds)) {
            long fd = 0;
            if (!IsNumber(f->d_name, &fd)) continue;
            const FdInfo info = ReadFdInfo(fdinfoDir, f->d_name);
            OpenFile o;
            o.pid = static_cast<int>(pid);
            o.fd = static_cast<int>(fd);
            const auto mount = mountsById.find(info.mountId);
            if (mount != mountsById.end() && AnsweredByAServer(mount->second->fsType)) {
                o.device = makedev(mount->second->major, mount->second->minor);
                o.inode = info.inode;
            } else {
                struct stat st {};
                // stat through the descriptor's link reaches the open file
                // itself, whatever its name has become.
                if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0) continue;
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
        ::close(fdinfoDir);
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

FuseService FuseServiceOf(int pid) {
    FuseService out;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (fds == nullptr) return out;
    const int fdinfoDir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (const dirent* f = ::readdir(fds)) {
        long fd = 0;
        if (!IsNumber(f->d_name, &fd)) continue;
        // By the link's text, never a stat: that would reach into whatever
        // file system the descriptor lies on.
        char name[16];
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, name, sizeof name);
        const FdInfo info = fdinfoDir >= 0 ? ReadFdInfo(fdinfoDir, f->d_name) : FdInfo{};
        if (info.fuseConnection < 0 && !(n == 9 && std::memcmp(name, "/dev/fuse", 9) == 0)) continue;
        out.open = true;
        if (info.fuseConnection >= 0)
            out.connections.push_back(static_cast<unsigned long>(info.fuseConnection));
        else
            out.known = false;
    }
    if (fdinfoDir >= 0) ::close(fdinfoDir);
    ::closedir(fds);
    return out;
}

}  // namespace tav::platform
