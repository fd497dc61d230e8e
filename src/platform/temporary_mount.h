// A volume mounted for one job (files inside it read or written, through a
// ConfinedTree) and unmounted again on every path: NTFS through ntfs-3g, in
// a private folder, without set-user-ID programs, device nodes or programs
// run from it.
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

}  // namespace tav::platform
