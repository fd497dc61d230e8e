#include "platform/linux/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tav::platform {
namespace {

bool IsNumber(const char* name, long* value) {
    char* end = nullptr;
    *value = std::strtol(name, &end, 10);
    return end != name && *end == '\0' && *value >= 0;
}

// The access mode of a descriptor, from the "flags:" line of its fdinfo.
bool OpenedForWriting(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string flags;
            in >> flags;
            return (std::strtoul(flags.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY;
        }
    }
    return true;  // unknown: taken as a writer
}

}  // namespace

std::vector<OpenFile> OtherProcessesOpenFiles(const std::function<bool(const OpenFile&)>& wanted) {
    std::vector<OpenFile> out;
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
            struct stat st {};
            // stat through the descriptor's link reaches the open file
            // itself, whatever its name has become.
            if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
            if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
            OpenFile o;
            o.pid = static_cast<int>(pid);
            o.device = st.st_dev;
            o.inode = st.st_ino;
            o.blockDevice = S_ISBLK(st.st_mode);
            o.rdev = o.blockDevice ? st.st_rdev : 0;
            if (!wanted(o)) continue;
            if (program.empty()) {
                std::ifstream comm(base + "/comm");
                std::getline(comm, program);
            }
            o.program = program;
            o.writable = OpenedForWriting(base + "/fdinfo/" + f->d_name);
            out.push_back(o);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

}  // namespace tav::platform
