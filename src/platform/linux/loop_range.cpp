/*
 * Shows a byte range of an open disk as a kernel loop block device, and removes it again. Attach
 * asks /dev/loop-control for a free device and binds the disk with offset and size limit in one
 * LOOP_CONFIGURE. When another process takes the device first, it asks again. The destructor
 * flushes, unbinds and closes the device.
 */
#include "platform/loop_range.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tav::platform {

// Returns null on failure, with the reason in error; the closing message is written only when
// error is still empty then.
std::unique_ptr<LoopRange> LoopRange::Attach(Handle disk, std::uint64_t offset, std::uint64_t length, bool writable,
                                             std::string* error) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *error = std::string("cannot set up a loop device: /dev/loop-control: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<LoopRange> range(new LoopRange());
    // Another program may take the free device first: then ask again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            *error = std::string("cannot set up a loop device: ") + std::strerror(errno);
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            break;
        }
        loop_config config{};
        // disk is used directly as the descriptor the device reads.
        config.fd = static_cast<std::uint32_t>(disk);
        config.info.lo_offset = offset;
        config.info.lo_sizelimit = length;
        // Gone by itself once the last user closes it, should this process end first.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (writable ? 0 : LO_FLAGS_READ_ONLY);
        // EBUSY means the device was bound meanwhile and another is asked for; any other error
        // ends the attempts.
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            // Data goes past the page cache where the storage allows.
            (void)::ioctl(fd, LOOP_SET_DIRECT_IO, 1ul);
            range->path_ = path;
            range->fd_ = fd;
            ::close(control);
            return range;
        }
        const int why = errno;
        ::close(fd);
        if (why != EBUSY) {
            *error = "cannot set up " + path + ": " + std::strerror(why);
            break;
        }
    }
    if (error->empty()) *error = "cannot set up a loop device: every free one was taken meanwhile";
    ::close(control);
    return nullptr;
}

// False when no device is held or the fsync fails.
bool LoopRange::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

LoopRange::~LoopRange() {
    if (fd_ < 0) return;
    ::fsync(fd_);
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
}

}  // namespace tav::platform
