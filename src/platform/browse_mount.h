// A volume given as bytes shown read-only in a folder: the bytes served as
// one file through FUSE by a background process of this program, in a
// private folder of its own, and that file mounted by ntfs-3g at the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tav::platform {

// What the served file reads from: its size and a reader of any range
// within it (false with a message when the range cannot be read).
struct ServedBytes {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t offset, void* buffer, std::size_t length, std::string* error)> read;
};
using ServedBytesMaker = std::function<bool(ServedBytes* bytes, std::string* error)>;

// Who sees the files of a shown volume: `owner` alone (every file and
// folder is theirs and closed to everyone else; root, as root does), or,
// with `allUsers`, everyone. `owner` is also the one user besides root
// whose folders may lie above the folder the volume is shown at.
struct BrowseViewers {
    unsigned owner = 0;
    bool allUsers = false;
};

// Serves what `makeSource` makes (it runs in a detached child, from the
// root folder: what it reads, the caller opens beforehand and it inherits;
// nothing of the caller's threads is there) and mounts it read-only at
// `folder`. The folder is looked up once, before `makeSource` runs, and
// held: an empty directory, not a link, that no one but root and the owner
// can replace (no folder above it belongs to or can be written by anyone
// else, unless a sticky folder keeps the entry of root's or the owner's).
// The volume is mounted on the folder held, whatever its name leads to by
// then. The server lives on after the caller ends, until the folder is
// unmounted. False with a message when anything fails; then nothing stays
// mounted.
bool MountBrowsedVolume(const std::string& folder, const ServedBytesMaker& makeSource, const BrowseViewers& viewers,
                        std::string* error);

// Unmounts what MountBrowsedVolume mounted at `folder`, and the file served
// for it (its server then ends). `folder` is looked up once, without
// following a link at its end, and the very mount found there is unmounted:
// one that is not a volume shown by this program is refused and left
// alone. `lazily`: a folder still in use is detached and goes once
// released, instead of being refused.
bool UnmountBrowsedVolume(const std::string& folder, bool lazily, std::string* error);

}  // namespace tav::platform
