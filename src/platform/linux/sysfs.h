// Small readers of sysfs attributes and paths, shared by the Linux forms of
// the disk list, the device layer and the storage map.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tav::platform {

// The first line of a sysfs attribute, or "" when it cannot be read.
inline std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

inline std::uint64_t ReadNumber(const std::string& path) { return std::strtoull(ReadLine(path).c_str(), nullptr, 10); }

// The path with links resolved, or the path itself when it cannot be.
inline std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) == nullptr ? path : std::string(buf);
}

}  // namespace tav::platform
