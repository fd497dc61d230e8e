#include "platform/volume_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/process.h"

namespace tav::platform {
namespace {

// The entry of `dir` named `name` without regard to case, or "".
std::string FindEntry(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool HasDirectoryBelow(std::string root, const std::string& relative) {
    std::istringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        const std::string entry = FindEntry(root, part);
        if (entry.empty()) return false;
        root += "/" + entry;
    }
    struct stat st {};
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool VolumeHasDirectory(const std::string& volumePath, const std::string& relative) {
    char tmpl[] = "/tmp/tavolin-look-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const std::string mountPoint = tmpl;
    bool answer = false;
    const ProcessOutcome mounted = RunProcess({"ntfs-3g", "-o", "ro", volumePath, mountPoint});
    if (mounted.started && mounted.exitCode == 0) {
        answer = HasDirectoryBelow(mountPoint, relative);
        RunProcess({"umount", mountPoint});
    }
    ::rmdir(mountPoint.c_str());
    return answer;
}

}  // namespace tav::platform
