#include "platform/browse_mount.h"

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/mount_table.h"
#include "platform/process.h"

namespace tav::platform {
namespace {

constexpr const char* kServedFileName = "volume";
constexpr const char* kServeFolderStem = "browse-";
constexpr const char* kStageFolderStem = "stage-";

// The served file's path as ntfs-3g is given it, and how many opens of it
// are not yet released. The server lives for one mount of it: once the
// last open is released and no mount stands on the file any more (taken
// away by `tavolin umount` or by a plain umount of the folder), it ends.
std::string g_servedFile;
int g_opens = 0;  // the loop runs on one thread

ServedBytes* Served() {
    return static_cast<ServedBytes*>(fuse_get_context()->private_data);
}

bool IsServedFile(const char* path) {
    return path[0] == '/' && std::strcmp(path + 1, kServedFileName) == 0;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0500;
        st->st_nlink = 2;
        return 0;
    }
    if (!IsServedFile(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0400;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(Served()->size);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kServedFileName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (!IsServedFile(path)) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    ++g_opens;
    return 0;
}

bool MountStandsOn(const std::string& file) {
    for (const MountEntry& e : ReadMountTable())
        if (e.source == file) return true;
    return false;
}

int Release(const char* path, fuse_file_info*) {
    if (IsServedFile(path) && --g_opens == 0 && !MountStandsOn(g_servedFile)) fuse_exit(fuse_get_context()->fuse);
    return 0;
}

int Read(const char* path, char* buffer, size_t length, off_t offset, fuse_file_info*) {
    if (!IsServedFile(path)) return -ENOENT;
    ServedBytes* served = Served();
    if (offset < 0) return -EINVAL;
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= served->size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, served->size - start));
    std::string error;
    if (!served->read(start, buffer, n, &error)) return -EIO;
    return static_cast<int>(n);
}

// Tells the waiting caller how the start went: one byte 'R' when serving,
// or the error's text.
void Report(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) { p += n; left -= static_cast<std::size_t>(n); }
    }
}

[[noreturn]] void Serve(const std::string& folder,
                        const ServedBytesMaker& makeSource, int reportFd) {
    ServedBytes served;
    std::string error;
    if (!makeSource(&served, &error)) {
        Report(reportFd, error.empty() ? "the volume cannot be read" : error);
        ::_exit(1);
    }
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.release = Release;
    g_servedFile = folder + "/" + kServedFileName;
    // Read-only, no set-user-ID programs or device nodes, served under a
    // name that says what it is; root's alone (not allow_other), and its
    // modes checked too.
    std::vector<std::string> words = {"tavolin", "-o", "ro,nosuid,nodev,noexec,default_permissions,fsname=tavolin-image,subtype=tavolin"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse* f = fuse_new(&args, &ops, sizeof ops, &served);
    if (f == nullptr) {
        Report(reportFd, "FUSE cannot start");
        ::_exit(1);
    }
    if (fuse_mount(f, folder.c_str()) != 0) {
        fuse_destroy(f);
        Report(reportFd, "cannot serve the volume at " + folder + " (is FUSE available?)");
        ::_exit(1);
    }
    Report(reportFd, "R");
    ::close(reportFd);
    const int rc = fuse_loop(f);
    fuse_unmount(f);
    fuse_destroy(f);
    ::rmdir(folder.c_str());
    ::_exit(rc == 0 ? 0 : 1);
}


// Serves what `makeSource` makes as `folder`/volume from a detached child
// and returns once the file is there. The child lets go of `held` (the
// caller's folder: held there, it would keep the folder's file system busy
// for as long as the server lives).
bool ServeFileInBackground(const std::string& folder, const ServedBytesMaker& makeSource, int held,
                           std::string* error) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = "cannot start serving the volume";
        return false;
    }
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(report[0]);
        ::close(report[1]);
        *error = "cannot start serving the volume";
        return false;
    }
    if (first == 0) {
        // Detached from the caller's session and terminal, and re-parented,
        // so the caller may end at once and the server lives on.
        ::close(report[0]);
        ::close(held);
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        if (::chdir("/") != 0) ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        Serve(folder, makeSource, report[1]);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::string said;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
        if (said == "R") break;
    }
    ::close(report[0]);
    if (said == "R") return true;
    *error = said.empty() ? "the process serving the volume ended at its start" : said;
    return false;
}

std::string ServeBase() { return ::geteuid() == 0 ? "/run/tavolin" : "/tmp"; }

// A descriptor closed with its holder.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The name a held folder has now, for messages.
std::string NameOf(int fd) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(FdPath(fd).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "a folder";
}

// The mount `name` in `dirfd` lies in (its id as /proc/self/mountinfo
// gives it), and whether it is that mount's root; a link is not followed.
bool MountOf(int dirfd, const char* name, int flags, std::uint64_t* id, bool* root) {
    struct statx sx {};
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_MNT_ID) == 0)
        return false;
    *id = sx.stx_mnt_id;
    *root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

bool EmptyFolder(int held) {
    const int listing = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return false;
    }
    bool empty = true;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(d);
    return empty;
}

// `folder` opened once, without following a link at its end, and judged:
// a directory, empty, that nothing is mounted at.
bool HoldFolder(const std::string& folder, Fd* held, std::string* error) {
    held->fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held->fd < 0) {
        struct stat st {};
        const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        *error = folder + (link ? " is a link, not a folder" : " is not a folder");
        return false;
    }
    std::uint64_t id = 0;
    bool root = false;
    if (!MountOf(held->fd, "", AT_EMPTY_PATH, &id, &root)) {
        *error = folder + " cannot be looked at";
        return false;
    }
    if (root) {
        *error = folder + " has a volume mounted at it already";
        return false;
    }
    if (!EmptyFolder(held->fd)) {
        *error = folder + " is not empty";
        return false;
    }
    return true;
}

bool Trusted(uid_t uid, unsigned owner) { return uid == 0 || uid == owner; }

// Nobody but root and `owner` can put something else in the place of the
// held folder: every folder above it, up to the root, belongs to one of
// them and no one else can write it, or it is sticky and the entry in it on
// the way down belongs to one of them.
bool NoOneElseAbove(int held, unsigned owner, std::string* error) {
    struct stat below {};
    if (::fstat(held, &below) != 0) {
        *error = "the folder cannot be looked at";
        return false;
    }
    Fd current(::fcntl(held, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; depth < 4096 && current.fd >= 0; ++depth) {
        Fd up(::openat(current.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (up.fd < 0 || ::fstat(up.fd, &st) != 0) break;
        if (st.st_dev == below.st_dev && st.st_ino == below.st_ino) return true;  // the root
        const bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
        if (!Trusted(st.st_uid, owner)) {
            *error = NameOf(up.fd) + " belongs to another user (" + std::to_string(st.st_uid) +
                     "), who could put something else in the place of the folder";
            return false;
        }
        if (othersWrite && ((st.st_mode & S_ISVTX) == 0 || !Trusted(below.st_uid, owner))) {
            *error = NameOf(up.fd) + ((st.st_mode & S_ISVTX) == 0
                                          ? " can be written by other users, who could put something else in the "
                                            "place of the folder"
                                          : " can be written by other users and its entry " +
                                                NameOf(current.fd) + " belongs to another user (" +
                                                std::to_string(below.st_uid) + ")");
            return false;
        }
        below = st;
        std::swap(current.fd, up.fd);
    }
    *error = "the folders above the folder cannot be looked at";
    return false;
}

gid_t PrimaryGroup(unsigned uid) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_gid;
    return 0;
}

// ntfs-3g's options: read-only, no set-user-ID programs, device nodes or
// programs run from it; seen by the owner alone unless by everyone. Given an
// owner and masks, ntfs-3g has the kernel check access; it lets every user
// reach the mount unless told no_def_opts, and root needs no letting in.
std::string NtfsOptions(const BrowseViewers& viewers) {
    std::string options = "ro,nosuid,nodev,noexec";
    if (viewers.allUsers) return options;
    if (viewers.owner == 0) options += ",no_def_opts";
    return options + ",uid=" + std::to_string(viewers.owner) + ",gid=" + std::to_string(PrimaryGroup(viewers.owner)) +
           ",fmask=0177,dmask=0077";
}

// Puts the volume mounted at `stage` onto the held folder: a copy of that
// mount, made apart from every other, is attached there; the one at
// `stage` stays for the caller to take away.
bool MoveOnto(const std::string& stage, int held, std::string* error) {
    Fd tree(::open_tree(AT_FDCWD, stage.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    if (tree.fd < 0 || ::move_mount(tree.fd, "", held, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        *error = std::string("the volume cannot be put at the folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool MountedAt(const std::string& real, MountEntry* found) {
    for (const MountEntry& e : ReadMountTable())
        if (e.mountPoint == real) {
            *found = e;
            return true;
        }
    return false;
}

bool MountWithId(std::uint64_t id, MountEntry* found) {
    for (const MountEntry& e : ReadMountTable())
        if (e.id >= 0 && static_cast<std::uint64_t>(e.id) == id) {
            *found = e;
            return true;
        }
    return false;
}

// The private folder of the server whose file `entry` mounts, when it is
// a volume this program shows: ntfs-3g's mount of ServeBase()/browse-*/volume.
bool ShownByUs(const MountEntry& entry, std::string* serve) {
    const std::string prefix = ServeBase() + "/" + kServeFolderStem;
    const std::string tail = std::string("/") + kServedFileName;
    const std::string& source = entry.source;
    if ((entry.fsType != "fuse" && entry.fsType != "fuseblk") || source.rfind(prefix, 0) != 0 ||
        source.size() <= prefix.size() + tail.size() || source.compare(source.size() - tail.size(), tail.size(), tail) != 0 ||
        source.find('/', prefix.size()) != source.size() - tail.size())
        return false;
    *serve = source.substr(0, source.size() - tail.size());
    return true;
}

// Unmounts `path`, waiting a little for a server that still holds it; a
// folder still busy then is detached when `lazily`, else left.
bool Unmount(const std::string& path, bool lazily) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::umount2(path.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) return true;
        if (errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lazily && ::umount2(path.c_str(), MNT_DETACH) == 0;
}

// Unmounts mount `id`, found at `name` in the folder held as `above`: seen
// to be there again before each try, and never through a link. Nobody can
// rename a mount point, so only a link or a plain folder could take its
// place, and neither is followed nor a mount. True once it is gone.
bool UnmountAt(int above, const std::string& name, std::uint64_t id, bool lazily) {
    const std::string path = FdPath(above) + "/" + name;
    const auto there = [&] {
        std::uint64_t now = 0;
        bool root = false;
        return MountOf(above, name.c_str(), 0, &now, &root) && root && now == id;
    };
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!there() || ::umount2(path.c_str(), UMOUNT_NOFOLLOW) == 0) return true;
        if (errno != EBUSY) return !there();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lazily && (!there() || ::umount2(path.c_str(), UMOUNT_NOFOLLOW | MNT_DETACH) == 0);
}

}  // namespace

bool MountBrowsedVolume(const std::string& folder, const ServedBytesMaker& makeSource, const BrowseViewers& viewers,
                        std::string* error) {
    Fd held;
    if (!HoldFolder(folder, &held, error)) return false;
    if (!NoOneElseAbove(held.fd, viewers.owner, error)) {
        *error = "cannot show a volume at " + folder + ": " + *error;
        return false;
    }
    // ntfs-3g mounts at a folder of our own, which nobody else can reach;
    // that mount is then put onto the folder held.
    const std::string base = ServeBase();
    ::mkdir(base.c_str(), 0755);
    std::string serve = base + "/" + kServeFolderStem + "XXXXXX";  // mkdtemp makes it 0700
    std::string stage = base + "/" + kStageFolderStem + "XXXXXX";
    if (::mkdtemp(serve.data()) == nullptr) {
        *error = "cannot make a folder to serve the volume in";
        return false;
    }
    if (::mkdtemp(stage.data()) == nullptr) {
        ::rmdir(serve.c_str());
        *error = "cannot make a folder to mount the volume in";
        return false;
    }
    if (!ServeFileInBackground(serve, makeSource, held.fd, error)) {
        ::rmdir(stage.c_str());
        ::rmdir(serve.c_str());
        return false;
    }
    const std::string served = serve + "/" + kServedFileName;
    const ProcessOutcome o = RunProcess({"ntfs-3g", "-o", NtfsOptions(viewers), served, stage});
    bool ok = o.exitCode == 0;
    if (!ok) *error = o.interrupted ? "stopped by the user" : "ntfs-3g cannot mount the volume: " + o.output;
    ok = ok && MoveOnto(stage, held.fd, error);
    // Taken away from the staging folder in any case (a stop while ntfs-3g
    // started may leave it standing there too).
    ::umount2(stage.c_str(), MNT_DETACH);
    ::rmdir(stage.c_str());
    if (!ok) {
        Unmount(serve, true);
        ::rmdir(serve.c_str());
    }
    return ok;
}

bool UnmountBrowsedVolume(const std::string& folder, bool lazily, std::string* error) {
    // Looked up once: what is judged is what is unmounted.
    Fd at(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    std::uint64_t id = 0;
    bool root = false;
    MountEntry entry;
    std::string serve;
    if (at.fd < 0 || !MountOf(at.fd, "", AT_EMPTY_PATH, &id, &root) || !root || !MountWithId(id, &entry) ||
        !ShownByUs(entry, &serve)) {
        *error = folder + " is not an image shown by this program";
        return false;
    }
    // Unmounted by its name in the folder above it, reached from the mount
    // itself: a descriptor held on the mount would keep it busy.
    Fd above(::openat(at.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string name = entry.mountPoint.substr(entry.mountPoint.rfind('/') + 1);
    at.Close();
    if (above.fd < 0 || name.empty() || name == "." || name == "..") {
        *error = folder + " cannot be unmounted";
        return false;
    }
    if (!UnmountAt(above.fd, name, id, lazily)) {
        *error = folder + " is in use: close what uses it and try again";
        return false;
    }
    MountEntry served;
    if (MountedAt(serve, &served) && !Unmount(serve, true)) {
        *error = "the image's server at " + serve + " could not be stopped";
        return false;
    }
    ::rmdir(serve.c_str());
    return true;
}

}  // namespace tav::platform
