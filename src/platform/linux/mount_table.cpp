/*
 * Parses mountinfo files into MountEntry records and gathers the table of every mount namespace by
 * reading one process per namespace. Namespaces are told apart by the inode of /proc/PID/ns/mnt.
 * ResolvableName turns a path from another namespace into one under that process's root.
 */
#include "platform/linux/mount_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>

namespace tav::platform {
namespace {

// Undoes the octal escapes (\040 and the like) of mountinfo fields.
std::string Unescape(const std::string& s) {
    // "a\040b" gives "a b"; a backslash not followed by three octal digits is kept as it stands.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                const char c = s[i + static_cast<std::size_t>(k)];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}


}  // namespace

// A line holds id, parent, device, root and mount point, then optional fields up to a lone "-",
// then type and source. Lines without a major:minor device are skipped, and an unreadable file
// gives an empty table.
std::vector<MountEntry> ReadMountTableOf(const std::string& mountinfo, int pid) {
    std::vector<MountEntry> out;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, mountPoint, field;
        ls >> id >> parent >> devno >> root >> mountPoint;
        MountEntry m;
        m.pid = pid;
        m.id = std::strtol(id.c_str(), nullptr, 10);
        if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        m.mountPoint = Unescape(mountPoint);
        while (ls >> field && field != "-") {}  // optional fields end at " - "
        std::string source;
        ls >> m.fsType >> source;
        m.source = Unescape(source);
        out.push_back(m);
    }
    return out;
}

std::vector<MountEntry> ReadMountTable() { return ReadMountTableOf("/proc/self/mountinfo", 0); }

// The own namespace is marked seen first, so its entries come first with pid 0 and its other
// processes are skipped.
std::vector<MountEntry> ReadEveryMountTable() {
    std::vector<MountEntry> out = ReadMountTable();
    std::set<ino_t> seen;
    struct stat own {};
    if (::stat("/proc/self/ns/mnt", &own) == 0) seen.insert(own.st_ino);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only all-digit names are processes.
        if (*end != '\0' || pid <= 0) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        struct stat ns {};
        // A process that ended meanwhile took its namespace's name along;
        // a namespace it alone held is gone with it.
        if (::stat((dir + "/ns/mnt").c_str(), &ns) != 0 || !seen.insert(ns.st_ino).second) continue;
        const std::vector<MountEntry> more = ReadMountTableOf(dir + "/mountinfo", static_cast<int>(pid));
        out.insert(out.end(), more.begin(), more.end());
    }
    ::closedir(proc);
    return out;
}

// Empty or relative names and own-namespace entries pass unchanged; pid 42 with "/dev/sda1" gives
// "/proc/42/root/dev/sda1".
std::string ResolvableName(const MountEntry& entry, const std::string& name) {
    if (entry.pid == 0 || name.empty() || name[0] != '/') return name;
    return "/proc/" + std::to_string(entry.pid) + "/root" + name;
}

}  // namespace tav::platform
