#include "platform/linux/mount_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tav::platform {
namespace {

// Undoes the octal escapes (\040 and the like) of mountinfo fields.
std::string Unescape(const std::string& s) {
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

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, mountPoint, field;
        ls >> id >> parent >> devno >> root >> mountPoint;
        MountEntry m;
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

}  // namespace tav::platform
