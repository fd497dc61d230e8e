// What lies behind a path: the pieces of storage a read or a write through
// it reaches, whatever the path is called, and who else is using them.
// A path names a block device (a partition, a whole disk, a loop device, a
// device-mapper or RAID device) or a regular file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tav::platform {

struct StoragePiece {
    // The whole disk or file underneath: "disk 8:0", "file 2049:1234567"
    // (a file by its filesystem and inode, never by a name).
    std::string object;
    std::uint64_t offset = 0;  // its first byte reached
    std::uint64_t length = 0;  // bytes reached (UINT64_MAX: to its end)
};

struct StorageMap {
    std::string path;
    bool blockDevice = false;
    std::vector<StoragePiece> pieces;
    // Every block device whose use would touch these pieces: the device
    // itself, its whole disk and its partitions, the loop devices of a
    // backing file and theirs. Their mounts and holders count.
    std::vector<std::string> devices;
    // The path itself, when it names a regular file.
    std::vector<std::string> files;
    // The descriptor of this process it was mapped from (MapDescriptor),
    // else -1. Another process holding that same open file (the shell
    // that opened it for this process) is not another user of it.
    std::intptr_t descriptor = -1;
};

// False with the reason when the path cannot be followed to its storage: a
// loop device is followed to what the loop driver says it holds, and one
// whose backing it does not tell is refused.
bool MapStorage(const std::string& path, StorageMap* map, std::string* error);

// What lies behind the open descriptor `descriptor` of this process (a
// standard stream), named `name` in messages: a regular file or a block
// device is followed as MapStorage follows a path (a block device's map
// takes its device node as its path), and `*stored` is set. A pipe, socket,
// terminal or other device holds no storage: the map stays empty and
// `*stored` false. False with the reason when it cannot be followed.
bool MapDescriptor(std::intptr_t descriptor, const std::string& name, StorageMap* map, bool* stored,
                   std::string* error);

// True when a byte reached through one map is also reached through the other.
bool StorageOverlaps(const StorageMap& a, const StorageMap& b);

// True when every byte reached through `inner` is also reached through
// `outer` (false for an empty `inner`).
bool StorageContains(const StorageMap& outer, const StorageMap& inner);

// Why the storage is in use now, in words; "" when free: a device or file
// whose storage overlaps it mounted in any mount namespace of the machine
// (a loop device over it included), a device-mapper or RAID device built
// on it, another process holding it open for writing (or, when
// `forWriting`, holding a file of it open at all, as a user-space file
// system serving a mount of it does) and, when `forWriting`, another
// program holding the device exclusively. Storage whose only holders are
// servers of user-space file systems whose mounts are gone (an ntfs-3g
// ending after `umount`) is waited for, a few seconds at most.
std::string StorageInUse(const StorageMap& map, bool forWriting);

// Holds storage against other Tavolin runs until destroyed: the pieces of a
// source shared, those of a destination alone, as byte ranges of one lock
// file in the runtime directory (opened without following links). A destination block device
// is also opened exclusively, which keeps mounts and other exclusive
// openers away while this process formats, writes and checks it (its own
// exclusive opens of that device go on succeeding).
class StorageHold {
public:
    static std::unique_ptr<StorageHold> Take(const StorageMap& map, bool exclusive, std::string* error);
    ~StorageHold();
    StorageHold(const StorageHold&) = delete;
    StorageHold& operator=(const StorageHold&) = delete;

private:
    StorageHold() = default;
    int lockFile_ = -1;  // the runs' lock file, whose ranges this hold locks
    std::uint64_t exclusiveDevice_ = 0;
    bool exclusive_ = false;
};

// True when this process already holds the block device at `path`
// exclusively through a StorageHold.
bool HeldExclusively(const std::string& path);

// While this process mounts a device it holds exclusively (the mount keeps
// others away in the meantime), the exclusive open is set aside; the hold's
// range locks stay. True when there was one to set aside.
bool SetAsideExclusive(const std::string& path);
// Takes the exclusive open back after the mount; false when it cannot be.
bool TakeBackExclusive(const std::string& path);

}  // namespace tav::platform
