#include "platform/browse_mount.h"

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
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
#include <vector>

#include "platform/linux/mount_table.h"
#include "platform/process.h"

namespace tav::platform {
namespace {

constexpr const char* kServedFileName = "volume";
constexpr const char* kServeFolderStem = "browse-";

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
    // name that says what it is.
    std::vector<std::string> words = {"tavolin", "-o", "ro,nosuid,nodev,noexec,fsname=tavolin-image,subtype=tavolin"};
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
// and returns once the file is there.
bool ServeFileInBackground(const std::string& folder, const ServedBytesMaker& makeSource, std::string* error) {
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

// The folder as the mount table names it: its real path, once it is known
// to be a directory reached without a link at its end.
bool UsableFolder(const std::string& folder, std::string* real, std::string* error) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = folder + " is not a folder";
        return false;
    }
    char buffer[PATH_MAX];
    if (::realpath(folder.c_str(), buffer) == nullptr) {
        *error = folder + " cannot be resolved";
        return false;
    }
    *real = buffer;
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

bool EmptyFolder(const std::string& real) {
    DIR* d = ::opendir(real.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(d);
    return empty;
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

}  // namespace

bool MountBrowsedVolume(const std::string& folder, const ServedBytesMaker& makeSource, std::string* error) {
    std::string real;
    if (!UsableFolder(folder, &real, error)) return false;
    MountEntry existing;
    if (MountedAt(real, &existing)) {
        *error = folder + " has a volume mounted at it already";
        return false;
    }
    if (!EmptyFolder(real)) {
        *error = folder + " is not empty";
        return false;
    }
    const std::string base = ServeBase();
    ::mkdir(base.c_str(), 0755);
    std::string serve = base + "/" + kServeFolderStem + "XXXXXX";  // mkdtemp makes it 0700
    if (::mkdtemp(serve.data()) == nullptr) {
        *error = "cannot make a folder to serve the volume in";
        return false;
    }
    if (!ServeFileInBackground(serve, makeSource, error)) {
        ::rmdir(serve.c_str());
        return false;
    }
    const std::string served = serve + "/" + kServedFileName;
    const ProcessOutcome o = RunProcess({"ntfs-3g", "-o", "ro,nosuid,nodev,noexec", served, real});
    if (o.exitCode != 0) {
        ::umount2(real.c_str(), MNT_DETACH);  // a stop while ntfs-3g started may leave it standing
        Unmount(serve, true);
        ::rmdir(serve.c_str());
        *error = o.interrupted ? "stopped by the user" : "ntfs-3g cannot mount the volume: " + o.output;
        return false;
    }
    return true;
}

bool UnmountBrowsedVolume(const std::string& folder, bool lazily, std::string* error) {
    std::string real;
    if (!UsableFolder(folder, &real, error)) return false;
    MountEntry entry;
    const std::string prefix = ServeBase() + "/" + kServeFolderStem;
    const std::string tail = std::string("/") + kServedFileName;
    if (!MountedAt(real, &entry) || entry.source.rfind(prefix, 0) != 0 || entry.source.size() <= prefix.size() + tail.size() ||
        entry.source.compare(entry.source.size() - tail.size(), tail.size(), tail) != 0 ||
        entry.source.find('/', prefix.size()) != entry.source.size() - tail.size()) {
        *error = folder + " is not an image shown by this program";
        return false;
    }
    const std::string serve = entry.source.substr(0, entry.source.size() - tail.size());
    if (!Unmount(real, lazily)) {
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
