// A Windows registry hive file, read and edited offline (libhivex). Key
// paths use "\" between names, compared without regard to case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tav::platform {

struct HiveValue {
    std::string name;    // as UTF-8
    std::uint32_t type = 0;  // REG_SZ 1, REG_BINARY 3, ...
    std::string data;    // the raw bytes
};

class OfflineHive {
public:
    static std::unique_ptr<OfflineHive> Open(const std::string& path, bool writable, std::string* error);
    ~OfflineHive();
    OfflineHive(const OfflineHive&) = delete;
    OfflineHive& operator=(const OfflineHive&) = delete;

    // The key at `keyPath` below the root; 0 when there is none.
    std::uint64_t Find(const std::string& keyPath);
    std::vector<HiveValue> Values(std::uint64_t key);
    // The subkeys of `key` with their names.
    std::vector<std::pair<std::string, std::uint64_t>> Children(std::uint64_t key);
    // Replaces all of the key's values with `values`.
    bool SetValues(std::uint64_t key, const std::vector<HiveValue>& values);
    // Writes the hive, with the changes, to the new file `path`.
    bool WriteTo(const std::string& path);

private:
    OfflineHive() = default;
    void* hive_ = nullptr;
};

// The UTF-16LE text of a REG_SZ value as UTF-8 (up to its first NUL).
std::string HiveText(const std::string& data);

}  // namespace tav::platform
