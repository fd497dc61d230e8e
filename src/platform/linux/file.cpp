/*
 * Wraps POSIX descriptors as Handles for regular-file and stream I/O, recording errno through
 * SetLastError where a caller needs to know why. Files are opened through OpenRegular, which
 * refuses anything but a regular file. Close, size and positioned reads check IsJoined first and
 * pass joined handles to the Joined functions; the other calls treat every handle as a plain
 * descriptor. WriteFileAt2 consults the installed IoFaults first, so a write can be made to fail
 * with a chosen error.
 */
#include "platform/file.h"

#include "platform/fault_injection.h"
#include "platform/linux/joined_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tav::platform {

namespace {

// Opens `path` only when it is a regular file. O_NONBLOCK: an open of a FIFO
// with no peer returns at once instead of waiting for one; the type is
// judged on the open descriptor, and the descriptor then blocks again.
// LastError() says why not (EINVAL when it is no regular file).
Handle OpenRegular(const std::string& path, int flags) {
    // The mode matters only when O_CREAT makes a new file.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return kInvalidHandle;
    }
    struct stat st {};
    // Each check runs only when the one before it passed, and the first errno seen is kept.
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
    if (error == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    }
    // The descriptor is closed before the error is recorded, and close's own errno is not kept.
    if (error != 0) {
        ::close(fd);
        SetLastError(static_cast<std::uint32_t>(error));
        return kInvalidHandle;
    }
    return fd;
}

}  // namespace

Handle OpenFile(const std::string& path, bool create) {
    // A link is not followed, and a device or FIFO put there is not written.
    return OpenRegular(path, O_RDWR | O_APPEND | O_NOFOLLOW | (create ? O_CREAT : 0));
}

void CloseFile(Handle h) {
    if (IsJoined(h)) return JoinedClose(h);
    if (h != kInvalidHandle) ::close(static_cast<int>(h));
}

// Loops until all `length` bytes are written, retrying on EINTR. A write that returns 0 counts as
// failure, so the loop cannot spin, and nothing is passed to SetLastError.
bool AppendToFile(Handle h, const void* data, std::uint32_t length) {
    const char* p = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::write(static_cast<int>(h), p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

// fdatasync flushes the data and the metadata needed to read it back, but not timestamps.
bool FlushFile(Handle h) { return ::fdatasync(static_cast<int>(h)) == 0; }

bool FileSize(Handle h, std::uint64_t* bytes) {
    if (IsJoined(h)) return JoinedSize(h, bytes);
    struct stat st {};
    if (::fstat(static_cast<int>(h), &st) != 0) return false;
    *bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

Handle OpenFileForReading(const std::string& path) { return OpenRegular(path, O_RDONLY); }

bool WriteFileAt(Handle h, const void* data, std::uint32_t length, std::uint64_t position) {
    // Succeeds only when WriteAt reports the whole length.
    return WriteAt(h, data, length, position) == length;
}

bool WriteFileAt2(Handle h, const void* first, std::uint32_t firstLength, const void* second,
                  std::uint32_t secondLength, std::uint64_t position) {
    if (IoFaults* f = CurrentIoFaults()) {
        std::uint32_t done = 0, err = EIO;
        if (f->FailWrite(h, position, firstLength + secondLength, &done, &err)) {
            errno = static_cast<int>(err);
            SetLastError(err);
            return false;
        }
    }
    // Both buffers go out in one pwritev at `position`, the first and then the second.
    iovec v[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
    ssize_t n;
    do {
        n = ::pwritev(static_cast<int>(h), v, 2, static_cast<off_t>(position));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A write of 0 bytes is reported as ENOSPC.
        SetLastError(n == 0 ? ENOSPC : static_cast<std::uint32_t>(errno));
        return false;
    }
    // A short write is finished piece by piece.
    std::uint64_t done = static_cast<std::uint64_t>(n);
    // Example: first is 4096 bytes, second is 512, and pwritev wrote 3000. The 1096 bytes left of
    // first go to position+3000, then all 512 of second go to position+4096. Had it written 4200,
    // first would be skipped and 408 bytes of second would go to position+4200.
    if (done < firstLength) {
        const auto rest = static_cast<std::uint32_t>(firstLength - done);
        if (!WriteFileAt(h, static_cast<const char*>(first) + done, rest, position + done)) return false;
        done = firstLength;
    }
    const std::uint64_t intoSecond = done - firstLength;
    return intoSecond >= secondLength ||
           WriteFileAt(h, static_cast<const char*>(second) + intoSecond,
                       static_cast<std::uint32_t>(secondLength - intoSecond), position + done);
}

bool ReadFileAt(Handle h, void* data, std::uint32_t length, std::uint64_t position) {
    if (IsJoined(h)) return JoinedRead(h, data, length, position);
    return ReadAt(h, data, length, position) == length;
}

bool SyncFile(Handle h) {
    // On failure errno is kept as the last error.
    if (::fsync(static_cast<int>(h)) == 0) return true;
    SetLastError(static_cast<std::uint32_t>(errno));
    return false;
}

// Starts write-back of the range and returns without waiting; the call's result is ignored.
void StartWriteBack(Handle h, std::uint64_t position, std::uint64_t length) {
    ::sync_file_range(static_cast<int>(h), static_cast<off_t>(position), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Handle StandardInput() { return STDIN_FILENO; }
Handle StandardOutput() { return STDOUT_FILENO; }

// Reads until `length` bytes arrive or the stream ends. Returns the count, which is less than
// `length` only at the end, or -1 on any error other than EINTR.
std::int64_t ReadStream(Handle h, void* data, std::uint32_t length) {
    auto* p = static_cast<char*>(data);
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(static_cast<int>(h), p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::int64_t ReadStream(Handle h, void* data, std::uint32_t length, const std::function<bool()>& stop) {
    if (!stop) return ReadStream(h, data, length);
    auto* p = static_cast<char*>(data);
    std::uint32_t done = 0;
    while (done < length) {
        // A stop discards any bytes already read and returns kStreamStopped.
        if (stop()) return kStreamStopped;
        // A stream that sends nothing (a hung connection) is waited on a
        // tenth of a second at a time, so that a stop is seen.
        pollfd fd{static_cast<int>(h), POLLIN, 0};
        const int ready = ::poll(&fd, 1, 100);
        if (ready < 0 && errno != EINTR) return -1;
        // A timeout or an interrupted poll goes back to check for a stop again.
        if (ready <= 0) continue;
        const ssize_t n = ::read(static_cast<int>(h), p + done, length - done);
        // EAGAIN, like EINTR, just goes round the loop again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    // stat follows links. A missing entry, or a path through a non-directory, is kMissing; any
    // other failure, such as EACCES, is kOther, as are devices, FIFOs and sockets.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kOther;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

}  // namespace tav::platform
