// A range of a disk (a block device or a file holding a disk) shown as a
// block device of its own: how a whole-disk copy reaches each partition of
// its source and destination before the destination has a table, with the
// tools that take a device (mkntfs, ntfs-3g, mkfs.fat) and the transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_io.h"

namespace tav::platform {

class LoopRange {
public:
    // Bytes [offset, offset + length) of the storage open as `disk`
    // (which stays the caller's), read-only unless `writable`. nullptr
    // with the reason when no loop device can be set up.
    static std::unique_ptr<LoopRange> Attach(Handle disk, std::uint64_t offset, std::uint64_t length, bool writable,
                                             std::string* error);
    // Writes out what the device holds and takes it away.
    ~LoopRange();
    LoopRange(const LoopRange&) = delete;
    LoopRange& operator=(const LoopRange&) = delete;

    const std::string& Path() const { return path_; }  // "/dev/loop7"
    // Writes out what went through the device; false on failure.
    bool Flush();

private:
    LoopRange() = default;
    std::string path_;
    int fd_ = -1;  // held open while the range is in use
};

}  // namespace tav::platform
