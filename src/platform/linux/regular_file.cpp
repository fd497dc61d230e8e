#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tav::platform {

Handle OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK: an open of a FIFO with no writer returns at once instead
    // of waiting for one; the file type is judged on the open descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return kInvalidHandle;
    }
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
    if (error == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        SetLastError(static_cast<std::uint32_t>(error));
        return kInvalidHandle;
    }
    return fd;
}

}  // namespace tav::platform
