#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace tav::platform {

// The folder of a place, opened once when the place is opened.
class OutputFolder {
public:
    explicit OutputFolder(int fd) : fd_(fd) {}
    ~OutputFolder() { ::close(fd_); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

namespace {

constexpr const char* kPartialMark = ".partial-";
constexpr std::size_t kPartialEnding = 6;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Immutable or append-only: such a file (or folder) cannot be replaced.
bool LockedFlags(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;  // the file system keeps no such flags
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool LockedFile(int dir, const std::string& name, const struct stat& seen) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool locked = ::fstat(fd, &st) == 0 && SameFile(st, seen) && LockedFlags(fd);
    ::close(fd);
    return locked;
}

// What stands at `name` in the folder, and whether it may be taken.
OutputFault CheckPlace(int dir, const std::string& name, bool overwrite, bool* exists) {
    *exists = false;
    if (LockedFlags(dir)) return OutputFault::kLocked;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OutputFault::kNone : OutputFault::kNoFolder;
    *exists = true;
    if (S_ISLNK(st.st_mode)) return OutputFault::kLink;
    if (!S_ISREG(st.st_mode)) return OutputFault::kNotAFile;
    if (!overwrite) return OutputFault::kExists;
    if (LockedFile(dir, name, st)) return OutputFault::kLocked;
    return OutputFault::kNone;
}

std::string RandomEnding() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string ending;
    for (std::size_t i = 0; i < kPartialEnding; ++i) ending += kLetters[random() % (sizeof kLetters - 1)];
    return ending;
}

bool IsPartialOf(const std::string& entry, const std::string& name) {
    const std::string prefix = name + kPartialMark;
    if (entry.size() != prefix.size() + kPartialEnding || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Partial files of `name` that no run holds: a run killed while writing
// left them. Only regular files of this user are taken; each is removed
// while its lock is held, and only if its name still leads to it.
void RemoveLeftPartials(int dir, const std::string& name) {
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* list = ::fdopendir(listFd);
    if (list == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(list))
        if (IsPartialOf(e->d_name, name)) found.emplace_back(e->d_name);
    ::closedir(list);
    for (const std::string& entry : found) {
        const int fd = ::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named))
            ::unlinkat(dir, entry.c_str(), 0);
        ::close(fd);
    }
}

// Renames within the folder, never over something that stands at `to`.
bool RenameNoReplace(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: looked at just before.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

// A name for the old checksum file while the new pair goes in.
std::string FreeName(int dir, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = name + kPartialMark + RandomEnding();
        struct stat st {};
        if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

}  // namespace

OutputFile::OutputFile(std::shared_ptr<OutputFolder> folder, std::string path, std::string name, bool overwrite)
    : folder_(std::move(folder)), path_(std::move(path)), name_(std::move(name)), overwrite_(overwrite) {}

OutputFile::~OutputFile() {
    if (fd_ < 0) return;
    if (!placed_) {
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::fstatat(folder_->fd(), partial_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named))
            ::unlinkat(folder_->fd(), partial_.c_str(), 0);
    }
    ::close(fd_);
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, bool overwrite, OutputFault* fault) {
    std::string folderPath, name;
    SplitPath(path, &folderPath, &name);
    if (name.empty() || name == "." || name == "..") {
        *fault = OutputFault::kNotAFile;
        return nullptr;
    }
    // Links in the folder's own path are followed here, once; everything
    // after happens in the folder so found.
    const int dir = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *fault = OutputFault::kNoFolder;
        return nullptr;
    }
    std::unique_ptr<OutputFile> file(
        new OutputFile(std::make_shared<OutputFolder>(dir), path, std::move(name), overwrite));
    *fault = file->Make();
    if (*fault != OutputFault::kNone) return nullptr;
    return file;
}

std::unique_ptr<OutputFile> OutputFile::Beside(const OutputFile& sibling, const std::string& suffix, bool overwrite,
                                               OutputFault* fault) {
    std::unique_ptr<OutputFile> file(
        new OutputFile(sibling.folder_, sibling.path_ + suffix, sibling.name_ + suffix, overwrite));
    *fault = file->Make();
    if (*fault != OutputFault::kNone) return nullptr;
    return file;
}

OutputFault OutputFile::Make() {
    const int dir = folder_->fd();
    bool exists = false;
    if (const OutputFault f = CheckPlace(dir, name_, overwrite_, &exists); f != OutputFault::kNone) return f;
    RemoveLeftPartials(dir, name_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = name_ + kPartialMark + RandomEnding();
        const int fd = ::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return OutputFault::kCannotCreate;
        }
        ::fchmod(fd, 0644);
        // A file system without locks leaves the file unlocked: a later run
        // then does not take it for a left one either.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Another run may have taken it for a left one before the lock:
        // then it is gone from its name, and another name is tried.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::fstatat(dir, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named)) {
            fd_ = fd;
            partial_ = candidate;
            return OutputFault::kNone;
        }
        ::close(fd);
    }
    return OutputFault::kCannotCreate;
}

std::string OutputFile::PartialPath() const {
    const std::size_t slash = path_.rfind('/');
    return slash == std::string::npos ? partial_ : path_.substr(0, slash + 1) + partial_;
}

bool OutputFile::FreeBytes(std::uint64_t* bytes) const {
    struct statvfs st {};
    if (::fstatvfs(fd_, &st) != 0) return false;
    *bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

OutputFault OutputFile::Recheck() const {
    bool exists = false;
    return CheckPlace(folder_->fd(), name_, overwrite_, &exists);
}

bool OutputFile::Flush() { return ::fsync(fd_) == 0; }

OutputFault OutputFile::Place() {
    if (!Flush()) return OutputFault::kCannotPlace;
    const int dir = folder_->fd();
    bool exists = false;
    if (const OutputFault f = CheckPlace(dir, name_, overwrite_, &exists); f != OutputFault::kNone) return f;
    const bool renamed = exists ? ::renameat(dir, partial_.c_str(), dir, name_.c_str()) == 0
                                : RenameNoReplace(dir, partial_, name_);
    if (!renamed) return OutputFault::kCannotPlace;
    placed_ = true;
    ::fsync(dir);
    return OutputFault::kNone;
}

OutputFault OutputFile::PlacePair(OutputFile& image, OutputFile& checksum) {
    if (image.folder_ != checksum.folder_ || !image.Flush() || !checksum.Flush()) return OutputFault::kCannotPlace;
    const int dir = image.folder_->fd();
    bool imageThere = false, checksumThere = false;
    if (const OutputFault f = CheckPlace(dir, image.name_, image.overwrite_, &imageThere); f != OutputFault::kNone)
        return f;
    if (const OutputFault f = CheckPlace(dir, checksum.name_, checksum.overwrite_, &checksumThere);
        f != OutputFault::kNone)
        return f;
    // 1. The old checksum file is set aside: the old image stands alone.
    std::string aside;
    if (checksumThere) {
        aside = FreeName(dir, checksum.name_);
        if (aside.empty() || !RenameNoReplace(dir, checksum.name_, aside)) return OutputFault::kCannotPlace;
    }
    auto putBack = [&] {
        if (!aside.empty()) RenameNoReplace(dir, aside, checksum.name_);
        ::fsync(dir);
    };
    // 2. The new image takes its place; where the file system can swap two
    // names, the old image waits under the partial name until the pair is
    // complete.
    bool swapped = false;
    if (imageThere) {
        if (::renameat2(dir, image.partial_.c_str(), dir, image.name_.c_str(), RENAME_EXCHANGE) == 0) {
            swapped = true;
        } else if ((errno != EINVAL && errno != ENOSYS) ||
                   ::renameat(dir, image.partial_.c_str(), dir, image.name_.c_str()) != 0) {
            putBack();
            return OutputFault::kCannotPlace;
        }
    } else if (!RenameNoReplace(dir, image.partial_, image.name_)) {
        putBack();
        return OutputFault::kCannotPlace;
    }
    // 3. The new checksum file joins it.
    if (!RenameNoReplace(dir, checksum.partial_, checksum.name_)) {
        const bool undone =
            swapped ? ::renameat2(dir, image.partial_.c_str(), dir, image.name_.c_str(), RENAME_EXCHANGE) == 0
                    : !imageThere && RenameNoReplace(dir, image.name_, image.partial_);
        if (undone) {
            putBack();
            return OutputFault::kCannotPlace;
        }
        // The old image is gone: the new one stands without a checksum
        // file rather than beside one it does not match.
        image.placed_ = true;
        if (!aside.empty()) ::unlinkat(dir, aside.c_str(), 0);
        ::fsync(dir);
        return OutputFault::kCannotPlace;
    }
    image.placed_ = checksum.placed_ = true;
    if (swapped) ::unlinkat(dir, image.partial_.c_str(), 0);
    if (!aside.empty()) ::unlinkat(dir, aside.c_str(), 0);
    ::fsync(dir);
    return OutputFault::kNone;
}

}  // namespace tav::platform
