/*
 * Builds a manifest of a mounted NTFS volume by walking it with lstat and extended attributes,
 * hashing file data, link targets and user.* streams with 64-bit FNV-1a, and compares two
 * manifests field by field. ManifestOf mounts an image read-only in a temporary folder, reads it,
 * then lets the mount and the folder be torn down in that order.
 */
#include "support/manifest.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/system.h"

namespace tavtest {
namespace {

std::uint64_t Fnv(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string Xattr(const std::string& path, const char* name) {
    std::vector<char> buf(65536);
    ssize_t n = ::lgetxattr(path.c_str(), name, buf.data(), buf.size());
    if (n < 0) {
        buf.resize(1 << 24);
        n = ::lgetxattr(path.c_str(), name, buf.data(), buf.size());
    }
    return n < 0 ? std::string("<none>") : std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

Manifest ReadManifest(const std::string& mountPoint) {
    Manifest m;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mountPoint)) {
        const std::string path = e.path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        ManifestEntry entry;
        entry.type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
        entry.links = st.st_nlink;
        entry.ntfsTimes = Xattr(path, "system.ntfs_times_be");
        entry.ntfsAttrib = Xattr(path, "system.ntfs_attrib_be");
        if (entry.type == 'f') {
            entry.size = static_cast<std::uint64_t>(st.st_size);
            entry.content = Fnv(ReadFile(path));
        } else if (entry.type == 'l') {
            entry.content = Fnv(std::filesystem::read_symlink(e.path()).string());
        }
        std::vector<char> names(1 << 16);
        const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
        // llistxattr returns NUL-separated names; each step skips one name and its NUL, and a
        // failure (-1) skips the loop entirely.
        for (ssize_t i = 0; i < n;) {
            const std::string name(&names[static_cast<size_t>(i)]);
            if (name.rfind("user.", 0) == 0) entry.streams[name] = Fnv(Xattr(path, name.c_str()));
            i += static_cast<ssize_t>(name.size()) + 1;
        }
        // Keys drop the mount point, so /tmp/x/mnt/a/b becomes /a/b and manifests read from
        // different mounts can be compared.
        m[path.substr(mountPoint.size())] = entry;
    }
    return m;
}

Manifest ManifestOf(const std::string& image) {
    TempDir dir;
    NtfsMount mount(image, dir / "mnt", true);
    if (!mount.ok()) return {};
    return ReadManifest(mount.path());
}

// Paths of a are checked in sorted order and fields in a fixed order, so a file whose size and
// content both differ reports only the size; paths present only in b are checked last.
std::string FirstDifference(const Manifest& a, const Manifest& b) {
    for (const auto& [path, entry] : a) {
        auto it = b.find(path);
        if (it == b.end()) return path + " is missing";
        const ManifestEntry& o = it->second;
        if (entry.type != o.type) return path + ": type differs";
        if (entry.size != o.size) return path + ": size differs";
        if (entry.links != o.links) return path + ": link count differs";
        if (entry.ntfsTimes != o.ntfsTimes) return path + ": timestamps differ";
        if (entry.ntfsAttrib != o.ntfsAttrib) return path + ": attribute flags differ";
        if (entry.content != o.content) return path + ": content differs";
        if (entry.streams != o.streams) return path + ": named streams differ";
    }
    for (const auto& [path, entry] : b)
        if (!a.count(path)) return path + " is extra";
    return "";
}

}  // namespace tavtest
