/*
 * Reads and writes disks and disk image files by offset through plain descriptors, keeping errno
 * codes per thread for LastError. Each handle opened by OpenDevice or derived by ReopenDirect is
 * recorded in a mutex-guarded table with its path, kind and size at open. WriteAt uses that size
 * to refuse bytes past the end, and LockDevice and UnlockDevice keep their lock state in the same
 * table. Reads and writes consult the fault injector first when one is active, and they retry
 * after EINTR and short transfers.
 */
#include "platform/device_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/sysfs.h"
#include "platform/storage.h"

namespace tav::platform {
namespace {

thread_local std::uint32_t t_lastError = 0;

struct OpenEntry {
    std::string path;
    bool isBlock = false;
    int lockFd = -1;     // exclusive descriptor of a locked block device
    bool flocked = false;  // advisory lock held on an image file
    // The size when it was opened: no write goes past it, so that an image
    // file never grows and nothing lands beyond a device's end.
    std::uint64_t size = 0;
};

// Guards every access to OpenTable, which is keyed by descriptor number.
std::mutex g_openMutex;
std::map<int, OpenEntry>& OpenTable() {
    static std::map<int, OpenEntry> table;
    return table;
}

void SetError(int e) { t_lastError = static_cast<std::uint32_t>(e); }

// Loop devices whose backing file is `real`.
std::vector<dev_t> LoopDevicesBacking(const std::string& real) {
    std::vector<dev_t> out;
    DIR* d = ::opendir("/sys/block");
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        std::ifstream bf("/sys/block/" + name + "/loop/backing_file");
        std::string backing;
        if (!std::getline(bf, backing) || backing != real) continue;
        std::ifstream dv("/sys/block/" + name + "/dev");
        unsigned ma = 0, mi = 0;
        char colon = 0;
        // The dev file holds "major:minor", read here as number, separator and number.
        if (dv >> ma >> colon >> mi) out.push_back(makedev(ma, mi));
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::uint32_t LastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }
bool IsNoRoomError(std::uint32_t error) { return error == ENOSPC || error == EDQUOT; }

Handle OpenDevice(const std::string& path, bool readOnly) {
    int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno);
        return kInvalidHandle;
    }
    struct stat st {};
    int statError = ::fstat(fd, &st) != 0 ? errno : 0;
    if (statError == 0 && !S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) statError = ENODEV;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // A block device reports its size through BLKGETSIZE64, not st_size.
    if (statError == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size) != 0) statError = errno;
    if (statError != 0) {
        ::close(fd);
        SetError(statError);
        return kInvalidHandle;
    }
    std::lock_guard<std::mutex> g(g_openMutex);
    OpenTable()[fd] = OpenEntry{path, S_ISBLK(st.st_mode), -1, false, size};
    return fd;
}

// The entry is erased before the descriptor closes, so a number reused by another thread's open
// cannot lose its new entry.
void CloseDevice(Handle h) {
    if (h == kInvalidHandle) return;
    UnlockDevice(h);
    {
        std::lock_guard<std::mutex> g(g_openMutex);
        OpenTable().erase(static_cast<int>(h));
    }
    ::close(static_cast<int>(h));
}

// Opens the same file again through /proc with the original access mode plus O_DIRECT. The
// original handle stays open, and both must be closed.
Handle ReopenDirect(Handle h, std::uint32_t* alignment) {
    if (h == kInvalidHandle) { SetError(EBADF); return kInvalidHandle; }
    if (IoFaults* f = CurrentIoFaults(); f != nullptr && f->RefuseDirect()) {
        SetError(EINVAL);
        return kInvalidHandle;
    }
    const int access = ::fcntl(static_cast<int>(h), F_GETFL);
    if (access < 0) {
        SetError(errno);
        return kInvalidHandle;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(static_cast<int>(h));
    int fd = ::open(self.c_str(), (access & O_ACCMODE) | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno);
        return kInvalidHandle;
    }
    // The file system says what direct transfers need; a block device
    // needs its logical sector; otherwise a page is always enough.
    std::uint32_t need = 0;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_TYPE, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) != 0) {
        if (sx.stx_dio_offset_align == 0) {  // no direct transfers here after all
            ::close(fd);
            SetError(EINVAL);
            return kInvalidHandle;
        }
        // With memory alignment 512 and offset alignment 4096, the stricter 4096 is reported.
        need = std::max(sx.stx_dio_mem_align, sx.stx_dio_offset_align);
    } else {
        int sector = 0;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0)
            need = static_cast<std::uint32_t>(sector);
        else
            need = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    }
    *alignment = need;
    // The second handle of a device is fenced like the first.
    std::lock_guard<std::mutex> g(g_openMutex);
    auto it = OpenTable().find(static_cast<int>(h));
    // The new entry shares the path, kind and size but holds no lock of its own.
    if (it != OpenTable().end()) OpenTable()[fd] = OpenEntry{it->second.path, it->second.isBlock, -1, false, it->second.size};
    return fd;
}

// Returns the bytes read; a short count comes with the error set.
std::uint32_t ReadAt(Handle h, void* buffer, std::uint32_t length, std::uint64_t offset) {
    if (IoFaults* f = CurrentIoFaults()) {
        std::uint32_t done = 0, err = EIO;
        if (f->FailRead(h, offset, length, &done, &err)) {
            SetError(static_cast<int>(err));
            return done;
        }
    }
    auto* p = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(static_cast<int>(h), p + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(errno);
            break;
        }
        if (n == 0) {  // end of the device
            SetError(EIO);
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::uint32_t WriteAt(Handle h, const void* buffer, std::uint32_t length, std::uint64_t offset) {
    {
        // A device or destination file takes no byte past the end it had
        // when it was opened (other files, the images a backup writes, grow).
        std::lock_guard<std::mutex> g(g_openMutex);
        auto it = OpenTable().find(static_cast<int>(h));
        // The test avoids adding offset and length, so it cannot overflow. With size 1000, offset
        // 900 and length 200, 200 > 100 refuses the write and nothing is written.
        if (it != OpenTable().end() && (offset > it->second.size || length > it->second.size - offset)) {
            SetError(ENOSPC);
            return 0;
        }
    }
    if (IoFaults* f = CurrentIoFaults()) {
        std::uint32_t done = 0, err = EIO;
        if (f->FailWrite(h, offset, length, &done, &err)) {
            SetError(static_cast<int>(err));
            return done;
        }
    }
    const auto* p = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(static_cast<int>(h), p + done, length - done,
                             static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(errno);
            break;
        }
        // A write of zero bytes is taken as no room left, which stops the loop.
        if (n == 0) {
            SetError(ENOSPC);
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

void AdviseWillRead(Handle h, std::uint64_t offset, std::uint64_t length) {
    if (h == kInvalidHandle) return;
    ::posix_fadvise(static_cast<int>(h), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool SyncDevice(Handle h) {
    if (h == kInvalidHandle) { SetError(EBADF); return false; }
    if (::fsync(static_cast<int>(h)) != 0) { SetError(errno); return false; }
    return true;
}

// Returns the current size, which may differ from the size recorded at open.
bool DeviceSize(Handle h, std::uint64_t* bytes) {
    struct stat st {};
    if (h == kInvalidHandle || ::fstat(static_cast<int>(h), &st) != 0) { SetError(errno ? errno : EBADF); return false; }
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t size = 0;
        if (::ioctl(static_cast<int>(h), BLKGETSIZE64, &size) != 0) { SetError(errno); return false; }
        *bytes = size;
    } else {
        *bytes = static_cast<std::uint64_t>(st.st_size);
    }
    return true;
}

bool IsMounted(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::string real = RealPath(path);
    std::vector<dev_t> devices;
    // A block device is matched by its own number, an image file by the loop devices backed by it,
    // and either also by a mount source with the same resolved path.
    if (S_ISBLK(st.st_mode)) devices.push_back(st.st_rdev);
    else devices = LoopDevicesBacking(real);
    for (const MountEntry& m : ReadMountTable()) {
        for (dev_t d : devices)
            if (major(d) == m.major && minor(d) == m.minor) return true;
        if (!m.source.empty() && m.source[0] == '/' && RealPath(m.source) == real) return true;
    }
    return false;
}

bool LockDevice(Handle h) {
    if (h == kInvalidHandle) { SetError(EBADF); return false; }
    std::lock_guard<std::mutex> g(g_openMutex);
    auto it = OpenTable().find(static_cast<int>(h));
    if (it == OpenTable().end()) { SetError(EBADF); return false; }
    OpenEntry& e = it->second;
    // Locking again is harmless while a lock is held.
    if (e.lockFd >= 0 || e.flocked) return true;
    if (IsMounted(e.path)) { SetError(EBUSY); return false; }
    // The operation that runs this transfer already holds the device for
    // itself, exclusively; a second exclusive open would be refused.
    if (e.isBlock && HeldExclusively(e.path)) return true;
    if (e.isBlock) {
        // The kernel refuses an exclusive open of a block device that is mounted or held
        // exclusively elsewhere. The lock lasts while `lockFd` stays open.
        int fd = ::open(e.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) { SetError(errno); return false; }
        e.lockFd = fd;
    } else {
        // An advisory lock that does not wait: a file already locked reports EBUSY at once.
        if (::flock(static_cast<int>(h), LOCK_EX | LOCK_NB) != 0) {
            SetError(errno == EWOULDBLOCK ? EBUSY : errno);
            return false;
        }
        e.flocked = true;
    }
    return true;
}

void UnlockDevice(Handle h) {
    if (h == kInvalidHandle) return;
    std::lock_guard<std::mutex> g(g_openMutex);
    auto it = OpenTable().find(static_cast<int>(h));
    if (it == OpenTable().end()) return;
    OpenEntry& e = it->second;
    if (e.lockFd >= 0) { ::close(e.lockFd); e.lockFd = -1; }
    if (e.flocked) { ::flock(static_cast<int>(h), LOCK_UN); e.flocked = false; }
}

bool ReportedGeometry(const std::string& path, std::uint32_t* heads, std::uint32_t* sectorsPerTrack) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    hd_geometry g {};
    // Zero heads or sectors counts as no usable answer.
    const bool ok = ::ioctl(fd, HDIO_GETGEO, &g) == 0 && g.heads != 0 && g.sectors != 0;
    ::close(fd);
    if (ok) {
        *heads = g.heads;
        *sectorsPerTrack = g.sectors;
    }
    return ok;
}

bool RereadPartitionTable(Handle h) {
    if (h == kInvalidHandle) { SetError(EBADF); return false; }
    ::fsync(static_cast<int>(h));
    // A file holding a disk has no partitions for the system to learn.
    struct stat st {};
    if (::fstat(static_cast<int>(h), &st) == 0 && !S_ISBLK(st.st_mode)) return true;
    if (::ioctl(static_cast<int>(h), BLKRRPART) != 0) { SetError(errno); return false; }
    return true;
}

std::uint32_t LogicalSectorBytes(Handle h) {
    struct stat st {};
    if (::fstat(static_cast<int>(h), &st) != 0) return 0;
    if (!S_ISBLK(st.st_mode)) return 512;
    int sector = 0;
    // Zero means the size could not be learned; image files report 512.
    return ::ioctl(static_cast<int>(h), BLKSSZGET, &sector) == 0 && sector > 0 ? static_cast<std::uint32_t>(sector) : 0;
}

}  // namespace tav::platform
