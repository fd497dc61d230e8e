// A volume mounted for one job (files inside it read or written) and
// unmounted again on every path: NTFS through ntfs-3g.
#pragma once

#include <memory>
#include <string>

namespace tav::platform {

class TemporaryMount {
public:
    static std::unique_ptr<TemporaryMount> Ntfs(const std::string& device, std::string* error, bool readOnly = false);
    ~TemporaryMount();
    TemporaryMount(const TemporaryMount&) = delete;
    TemporaryMount& operator=(const TemporaryMount&) = delete;
    const std::string& path() const { return path_; }

private:
    TemporaryMount() = default;
    std::string path_;
    std::string device_;
    bool setAside_ = false;  // this process's exclusive hold of the device, set aside for the mount
};

// `relative` ("Windows/System32/config/SYSTEM") below `root`, each name
// matched without regard to case; "" when some part is missing.
std::string FindPathIgnoringCase(const std::string& root, const std::string& relative);

}  // namespace tav::platform
