/*
 * Reads and changes a Windows registry hive file through hivex. The hive handle is kept untyped
 * and cast back in each call, and keys travel as hivex node numbers in a uint64. Find walks a
 * backslash path to a key, for use with Values, Children and SetValues. Changes stay in memory
 * until WriteTo commits them to a file. Names and arrays hivex returns are copied, then freed.
 */
#include "platform/offline_hive.h"

#include <hivex.h>

#include "platform/utf16.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tav::platform {

// Without writable, hivex refuses the changes SetValues and WriteTo make.
std::unique_ptr<OfflineHive> OfflineHive::Open(const std::string& path, bool writable, std::string* error) {
    hive_h* h = hivex_open(path.c_str(), writable ? HIVEX_OPEN_WRITE : 0);
    if (h == nullptr) {
        *error = "the registry hive " + path + " cannot be opened: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<OfflineHive> hive(new OfflineHive());
    hive->hive_ = h;
    return hive;
}

OfflineHive::~OfflineHive() {
    if (hive_ != nullptr) hivex_close(static_cast<hive_h*>(hive_));
}

// Walks from the root one name at a time, e.g. "Software\\X" reaches root, Software, then X. Empty
// pieces from doubled or edge backslashes are skipped. A missing name yields 0, which ends the
// loop and is returned.
std::uint64_t OfflineHive::Find(const std::string& keyPath) {
    hive_h* h = static_cast<hive_h*>(hive_);
    hive_node_h node = hivex_root(h);
    std::size_t at = 0;
    while (node != 0 && at < keyPath.size()) {
        // With no further backslash, find gives npos and min turns it into the path's end.
        const std::size_t end = std::min(keyPath.find('\\', at), keyPath.size());
        const std::string name = keyPath.substr(at, end - at);
        if (!name.empty()) node = hivex_node_get_child(h, node, name.c_str());
        at = end + 1;
    }
    return node;
}

// A value whose data cannot be read is left out; one whose name cannot be read keeps an empty
// name.
std::vector<HiveValue> OfflineHive::Values(std::uint64_t key) {
    hive_h* h = static_cast<hive_h*>(hive_);
    std::vector<HiveValue> out;
    hive_value_h* values = hivex_node_values(h, key);
    if (values == nullptr) return out;
    for (hive_value_h* v = values; *v != 0; ++v) {
        HiveValue value;
        char* name = hivex_value_key(h, *v);
        if (name != nullptr) value.name = name;
        std::free(name);
        hive_type type = hive_t_none;
        std::size_t length = 0;
        char* data = hivex_value_value(h, *v, &type, &length);
        if (data == nullptr) continue;
        value.type = static_cast<std::uint32_t>(type);
        value.data.assign(data, length);
        std::free(data);
        out.push_back(std::move(value));
    }
    std::free(values);
    return out;
}

// A child whose name cannot be read is listed with an empty name.
std::vector<std::pair<std::string, std::uint64_t>> OfflineHive::Children(std::uint64_t key) {
    hive_h* h = static_cast<hive_h*>(hive_);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    hive_node_h* children = hivex_node_children(h, key);
    if (children == nullptr) return out;
    for (hive_node_h* c = children; *c != 0; ++c) {
        char* name = hivex_node_name(h, *c);
        out.emplace_back(name != nullptr ? name : "", *c);
        std::free(name);
    }
    std::free(children);
    return out;
}

// The entries point into the strings of values, which must outlive the call; the key's existing
// values are replaced by this set.
bool OfflineHive::SetValues(std::uint64_t key, const std::vector<HiveValue>& values) {
    std::vector<hive_set_value> set(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        set[i].key = const_cast<char*>(values[i].name.c_str());
        set[i].t = static_cast<hive_type>(values[i].type);
        set[i].len = values[i].data.size();
        set[i].value = const_cast<char*>(values[i].data.data());
    }
    return hivex_node_set_values(static_cast<hive_h*>(hive_), key, set.size(), set.data(), 0) == 0;
}

bool OfflineHive::WriteTo(const std::string& path) { return hivex_commit(static_cast<hive_h*>(hive_), path.c_str(), 0) == 0; }

// data is taken as UTF-16LE code units; an odd last byte is dropped.
std::string HiveText(const std::string& data) {
    return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(data.data()), data.size() / 2);
}

}  // namespace tav::platform
