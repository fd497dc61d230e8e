#include "platform/volume_files.h"

#include <strings.h>

#include <sstream>
#include <vector>

#include "platform/process.h"

namespace tav::platform {
namespace {

// The names in directory `dir` of the NTFS volume at `device`, read by
// ntfs-3g's lister straight from the volume (no mount, so a mounted volume
// can be asked too); directories carry a trailing '/'. False when the
// directory cannot be listed.
bool ListDirectory(const std::string& device, const std::string& dir, std::vector<std::string>* names) {
    // A relative path must not be taken for an option.
    const std::string path = !device.empty() && device[0] == '/' ? device : "./" + device;
    const ProcessOutcome listed = RunProcess({"ntfsls", "--force", "--classify", "--path", dir, path});
    if (!listed.started || listed.exitCode != 0) return false;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) names->push_back(line);
    return true;
}

}  // namespace

namespace {

// Follows `relative` down the volume's directories: true when all of it is
// directories; else `nonDirectory` gets the path of the first part that is
// there but no directory ("" when a part is missing).
bool WalkDirectories(const std::string& volumePath, const std::string& relative, std::string* nonDirectory) {
    std::istringstream parts(relative);
    std::string dir = "/";
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty()) continue;
        std::vector<std::string> names;
        if (!ListDirectory(volumePath, dir, &names)) return false;
        std::string found, other;
        for (const std::string& name : names) {
            if (name.size() == part.size() + 1 && name.back() == '/' &&
                ::strncasecmp(name.c_str(), part.c_str(), part.size()) == 0)
                found = name.substr(0, part.size());
            else if (name.size() == part.size() && ::strcasecmp(name.c_str(), part.c_str()) == 0)
                other = name;
        }
        if (found.empty()) {
            if (!other.empty()) *nonDirectory = (dir.size() > 1 ? dir.substr(1) + "/" : "") + other;
            return false;
        }
        dir += (dir.size() > 1 ? "/" : "") + found;
    }
    return true;
}

}  // namespace

bool VolumeHasDirectory(const std::string& volumePath, const std::string& relative) {
    std::string ignored;
    return WalkDirectories(volumePath, relative, &ignored);
}

std::string VolumeNonDirectoryOnPath(const std::string& volumePath, const std::string& relative) {
    std::string nonDirectory;
    WalkDirectories(volumePath, relative, &nonDirectory);
    return nonDirectory;
}

}  // namespace tav::platform
