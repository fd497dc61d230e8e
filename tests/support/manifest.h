// What a person sees of a mounted NTFS volume: every path with its type,
// size, link count, times, attribute flags, content and named streams,
// read through ntfs-3g.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavtest {

struct ManifestEntry {
    char type = '?';  // f, d, l
    std::uint64_t size = 0;
    std::uint64_t links = 0;
    std::string ntfsTimes;    // system.ntfs_times_be: creation, write, access, change
    std::string ntfsAttrib;   // system.ntfs_attrib_be: the attribute flags
    std::uint64_t content = 0;  // hash of the data (files) or the target (links)
    std::map<std::string, std::uint64_t> streams;  // named streams: hash of each
    bool operator==(const ManifestEntry&) const = default;
};

using Manifest = std::map<std::string, ManifestEntry>;

// Reads the manifest of a volume mounted with ntfs-3g's default stream
// interface (named streams as user.* extended attributes).
Manifest ReadManifest(const std::string& mountPoint);

// Mounts `image` read-only, reads its manifest and unmounts it.
Manifest ManifestOf(const std::string& image);

// The first difference between two manifests, or "" when they agree.
std::string FirstDifference(const Manifest& a, const Manifest& b);

}  // namespace tavtest
