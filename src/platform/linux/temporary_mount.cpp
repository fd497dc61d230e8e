#include "platform/temporary_mount.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "platform/storage.h"

namespace tav::platform {

std::unique_ptr<TemporaryMount> TemporaryMount::Ntfs(const std::string& device, std::string* error, bool readOnly) {
    const std::string base = ::geteuid() == 0 ? "/run/tavolin" : "/tmp";
    ::mkdir(base.c_str(), 0755);
    std::string dir = base + "/mount-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        *error = "cannot make a folder to mount " + device + " on";
        return nullptr;
    }
    // ntfs-3g opens the device exclusively; a hold of this process's own
    // steps aside while the mount stands.
    const bool setAside = SetAsideExclusive(device);
    const ProcessOutcome o = RunProcess({"ntfs-3g", "-o", readOnly ? "ro" : "noatime", device, dir});
    if (o.exitCode != 0) {
        if (setAside) TakeBackExclusive(device);
        ::rmdir(dir.c_str());
        *error = "ntfs-3g cannot mount " + device + ": " + o.output;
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
    RunProcess({"umount", path_});
    ::rmdir(path_.c_str());
    if (setAside_) TakeBackExclusive(device_);
}

std::string FindPathIgnoringCase(const std::string& root, const std::string& relative) {
    namespace fs = std::filesystem;
    fs::path at = root;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        const std::size_t end = std::min(relative.find('/', pos), relative.size());
        const std::string want = relative.substr(pos, end - pos);
        pos = end + 1;
        if (want.empty()) continue;
        std::error_code ec;
        bool found = false;
        for (const auto& e : fs::directory_iterator(at, ec)) {
            if (::strcasecmp(e.path().filename().c_str(), want.c_str()) == 0) {
                at = e.path();
                found = true;
                break;
            }
        }
        if (!found) return {};
    }
    return at.string();
}

}  // namespace tav::platform
