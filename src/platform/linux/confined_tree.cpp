/*
 * Gives access to the files below one root folder without ever leaving it. Each path is split into
 * plain names and opened one folder at a time from a held descriptor, with openat2 forbidding
 * links, escapes and mount crossings; symbolic links, special files and reparse points are refused
 * rather than followed. ConfinedTree either opens an existing root or makes a private scratch
 * folder, which its destructor empties and removes. ListFiles walks the tree within WalkLimits,
 * and FindIgnoringCase matches names regardless of case. PlaceFile and CopyFileFrom write a
 * temporary file and rename it over the target. Stop tests come from the limits, or the program's
 * interruption, and from a thread-local StopWhen stack.
 */
#include "platform/confined_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/console.h"

namespace tav::platform {
namespace {

// Callers search error texts for this suffix to tell a link refusal from other failures, so its
// wording must stay the same everywhere it is appended.
constexpr const char* kLinkRefused = " is a symbolic link, junction or other reparse point, which is never followed";
constexpr std::uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// Points at the function of the innermost live StopWhen on this thread. Each StopWhen saves the
// previous pointer and restores it when destroyed, so they nest like a stack and must end in
// reverse order of creation.
thread_local const std::function<bool()>* t_stop = nullptr;

// Whether the walk is to end: its own test, else the program's
// interruption; and whatever a StopWhen of this thread says.
bool StopAsked(const WalkLimits& limits) {
    if (limits.stop ? limits.stop() : InterruptRequested()) return true;
    return t_stop != nullptr && (*t_stop)();
}

// A descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    // The self-check keeps a self-move from closing the descriptor it is about to take.
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands the descriptor out and leaves this object empty; the caller then owns it and must
    // close it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Opens the single name `name` beneath the folder `dir`: no link is followed
// (the name's own nor any other), nothing above `dir` or on another mount is
// reached.
int OpenBeneath(int dir, const std::string& name, int flags, mode_t mode = 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the flags create a file, so the mode is passed only
    // with O_CREAT.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    // Kernels without openat2 fall back to openat. With a single slash-free name, O_NOFOLLOW still
    // refuses a link, but mount crossings are no longer refused.
    if (fd < 0 && errno == ENOSYS) fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // Failure is -1 with errno set; callers read errno right after this call.
    return static_cast<int>(fd);
}

// An empty left side means the root level, so Join("", "a") is "a" and Join("a", "b") is "a/b".
std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// The names of `relative`, each a plain name; false for an empty path or
// one holding "." or "..".
bool SplitNames(const std::string& relative, std::vector<std::string>* names, std::string* error) {
    std::size_t at = 0;
    // Using `<=` lets the piece after the last slash be read. `at` then passes the size and ends
    // the loop. For "a//b/" the names are "a" and "b", and for "/" there are none.
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string name = relative.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") {
            *error = relative + " is no plain path";
            return false;
        }
        names->push_back(name);
    }
    if (names->empty()) *error = "an empty path";
    return !names->empty();
}

// The entry itself is examined, never a link's target. A link, device, FIFO or missing name gives
// kOther, and `exists` tells missing apart from the rest.
EntryKind KindAt(int dir, const std::string& name, bool* exists = nullptr) {
    struct stat st {};
    const bool found = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists != nullptr) *exists = found;
    if (!found) return EntryKind::kOther;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    return EntryKind::kOther;
}

// Why the entry `name` of `dir` (at `path` in the tree) cannot be opened as
// a `want`.
std::string Refusal(int dir, const std::string& name, const std::string& path, EntryKind want, int err) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return path + kLinkRefused;
        if (want == EntryKind::kFolder && !S_ISDIR(st.st_mode)) return path + " is no folder";
        if (want == EntryKind::kFile && !S_ISREG(st.st_mode)) return path + " is no regular file";
    }
    // ELOOP comes from a refused link and EXDEV from a path that would leave the root or cross a
    // mount, so both read as link refusals.
    if (err == ELOOP || err == EXDEV) return path + kLinkRefused;
    return path + " cannot be opened: " + std::strerror(err);
}

// A file or folder that a volume marks as a reparse point (ntfs-3g tells
// the attributes through this extended attribute; other file systems have
// none) even where the driver shows it as a plain file or folder.
bool IsReparsePoint(int fd) {
    std::uint8_t a[4] = {};
    // Any other length, including none on file systems without the attribute, counts as not a
    // reparse point.
    if (::fgetxattr(fd, "system.ntfs_attrib", a, sizeof a) != static_cast<ssize_t>(sizeof a)) return false;
    // The four bytes are read as a little-endian number.
    const std::uint32_t attributes = a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<std::uint32_t>(a[3]) << 24);
    return (attributes & kReparsePointAttribute) != 0;
}

// Opens the folder `name` of `dir`; `create` makes it when missing.
Fd OpenFolder(int dir, const std::string& name, const std::string& path, bool create, std::string* error) {
    Fd fd(OpenBeneath(dir, name, O_RDONLY | O_DIRECTORY));
    if (!fd.ok() && errno == ENOENT && create) {
        // EEXIST is tolerated when another process made the folder first. The reopen below then
        // checks it like any folder found in place.
        if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = path + " cannot be made: " + std::strerror(errno);
            return Fd();
        }
        fd = Fd(OpenBeneath(dir, name, O_RDONLY | O_DIRECTORY));
    }
    if (!fd.ok()) {
        *error = Refusal(dir, name, path, EntryKind::kFolder, errno);
        return Fd();
    }
    if (IsReparsePoint(fd.get())) {
        *error = path + kLinkRefused;
        return Fd();
    }
    return fd;
}

// Opens the regular file `name` of `dir` for reading.
Fd OpenRegular(int dir, const std::string& name, const std::string& path, std::string* error) {
    // Not blocking: a FIFO in the file's place must not hold the program.
    Fd fd(OpenBeneath(dir, name, O_RDONLY | O_NONBLOCK));
    if (!fd.ok()) {
        *error = Refusal(dir, name, path, EntryKind::kFile, errno);
        return Fd();
    }
    struct stat st {};
    // The descriptor just opened is checked, not the name again, so the object tested is the one
    // that will be read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + " is no regular file";
        return Fd();
    }
    if (IsReparsePoint(fd.get())) {
        *error = path + kLinkRefused;
        return Fd();
    }
    ::fcntl(fd.get(), F_SETFL, 0);
    // Nonblocking mode was cleared above, so reads on the returned descriptor block normally.
    return fd;
}

// The folder holding the last name of `names` (the root for a single name),
// each folder opened in turn; `create` makes the missing ones.
Fd OpenParent(int root, const std::vector<std::string>& names, bool create, std::string* error) {
    // A duplicate of the root is used so the returned Fd can be closed without closing the tree's
    // own descriptor.
    Fd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string path;
    // The loop stops at the first failure, leaving `at` empty. The last name is never opened here.
    for (std::size_t i = 0; i + 1 < names.size() && at.ok(); ++i) {
        path = Join(path, names[i]);
        at = OpenFolder(at.get(), names[i], path, create, error);
    }
    // OpenFolder always writes an error, so this text covers a failed duplicate, provided `error`
    // was empty on entry.
    if (!at.ok() && error->empty()) *error = std::string("the folder cannot be opened: ") + std::strerror(errno);
    return at;
}

// The names in folder `dir`, sorted, without "." and ".."; a stop ends the
// reading unless it is for removing what this program made.
bool ReadNames(int dir, const std::string& path, std::vector<std::string>* names, std::size_t* seen,
               const WalkLimits& limits, std::string* error, bool mayStop = true) {
    // A fresh descriptor is opened on the folder because closedir closes whatever fdopendir was
    // given, and `dir` must stay open.
    const int copy = OpenBeneath(dir, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (d == nullptr) {
        if (copy >= 0) ::close(copy);
        *error = (path.empty() ? std::string("the top folder") : path) + " cannot be listed";
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (mayStop && StopAsked(limits)) {
            *error = "stopped by the user";
            ok = false;
            break;
        }
        // `seen` is shared by every folder of one walk, so `limits.entries` bounds the names of
        // the whole walk, not of each folder.
        if (++*seen > limits.entries) {
            *error = "more than " + std::to_string(limits.entries) + " names were found (at " + Join(path, name) + ")";
            ok = false;
            break;
        }
        names->push_back(name);
    }
    ::closedir(d);
    // Sorting makes listings repeatable and makes "first by name" in FindIgnoringCase well
    // defined; it happens even when reading stopped early.
    std::sort(names->begin(), names->end());
    return ok;
}

// Holds references to its caller's arguments and so must not outlive the ListFiles call that
// builds it.
struct Walker {
    const ConfinedTree::TopChoice& take;
    const WalkLimits& limits;
    std::vector<std::string>* files;
    std::string* error;
    std::size_t seen = 0;

    // Depth 0 is the root, and `take` filters only its names. An entry that is neither a file nor
    // a folder ends the whole walk with an error rather than being skipped.
    bool Walk(int dir, const std::string& path, int depth) {
        std::vector<std::string> names;
        if (!ReadNames(dir, path, &names, &seen, limits, error)) return false;
        for (const std::string& name : names) {
            const std::string at = Join(path, name);
            const EntryKind kind = KindAt(dir, name);
            if (depth == 0 && take && !take(name, kind)) continue;
            if (kind == EntryKind::kFile) {
                files->push_back(at);
                continue;
            }
            if (kind == EntryKind::kOther) {
                *error = Refusal(dir, name, at, EntryKind::kFile, 0);
                if (error->find(kLinkRefused) == std::string::npos) *error = at + " is neither a file nor a folder";
                return false;
            }
            // With `limits.depth` at 2, folders "a" (depth 1) and "a/b" (depth 2) are read, but
            // "a/b/c" would be depth 3 and is refused.
            if (depth + 1 > limits.depth) {
                *error = at + " lies more than " + std::to_string(limits.depth) + " folders deep";
                return false;
            }
            // `sub` closes when each loop pass ends, so at most one descriptor per level is open
            // at a time.
            const Fd sub = OpenFolder(dir, name, at, false, error);
            if (!sub.ok() || !Walk(sub.get(), at, depth + 1)) return false;
        }
        return true;
    }
};

// Removes everything below the folder `dir`, never following a link.
void RemoveBelow(int dir, int depth) {
    std::vector<std::string> names;
    std::size_t seen = 0;
    std::string ignored;
    WalkLimits all;
    // An unbounded name count and `mayStop` false make the listing complete whatever the limits or
    // an interruption say; errors are ignored.
    all.entries = static_cast<std::size_t>(-1);
    ReadNames(dir, "", &names, &seen, all, &ignored, false);  // a stop must not keep it
    for (const std::string& name : names) {
        // Recursion stops after 256 levels.
        if (KindAt(dir, name) == EntryKind::kFolder && depth < 256) {
            const Fd sub(OpenBeneath(dir, name, O_RDONLY | O_DIRECTORY));
            // A folder's contents go first because AT_REMOVEDIR only removes an empty folder.
            // unlinkat on a link removes the link itself.
            if (sub.ok()) RemoveBelow(sub.get(), depth + 1);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
}

bool CopyBytes(int from, int to, std::string* error, const std::string& path) {
    char buffer[1 << 16];
    const WalkLimits byDefault;
    for (;;) {
        // A default WalkLimits lets a copy stop between chunks on the same signals a walk obeys,
        // including any StopWhen of this thread.
        if (StopAsked(byDefault)) {
            *error = "stopped by the user";
            return false;
        }
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        // write may take fewer bytes than asked, so the rest of each chunk is written until all
        // `n` bytes are done.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes would loop forever, so it counts as failure too.
            if (w <= 0) {
                *error = path + " cannot be written: " + std::strerror(errno);
                return false;
            }
            done += w;
        }
    }
}

// Puts a new file at `relative` below `root`: `fill` writes it beside its
// place under a temporary name, then it is renamed over the old one (its
// bytes made durable first when `durable`).
bool Place(int root, const std::string& relative, const std::function<bool(int fd, const std::string& path)>& fill,
           bool durable, std::string* error) {
    std::vector<std::string> names;
    if (!SplitNames(relative, &names, error)) return false;
    const Fd dir = OpenParent(root, names, true, error);
    if (!dir.ok()) return false;
    const std::string& name = names.back();
    bool exists = false;
    const EntryKind kind = KindAt(dir.get(), name, &exists);
    // An existing target must be a regular file. Opening it through OpenRegular also refuses
    // reparse points, and the descriptor closes at once.
    if (exists) {
        if (kind != EntryKind::kFile) {
            *error = Refusal(dir.get(), name, relative, EntryKind::kFile, 0);
            if (error->find(kLinkRefused) == std::string::npos) *error = relative + " is no regular file";
            return false;
        }
        if (!OpenRegular(dir.get(), name, relative, error).ok()) return false;
    }
    // The temporary file sits in the target's own folder, so the rename stays on one file system
    // and replaces the name in one step.
    const std::string fresh = name + ".tavolin-new";
    ::unlinkat(dir.get(), fresh.c_str(), 0);  // a leftover of an earlier run (a link is removed, not followed)
    // O_EXCL, after the leftover is unlinked, means the file written is always one this call
    // created.
    Fd out(OpenBeneath(dir.get(), fresh, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!out.ok()) {
        *error = relative + " cannot be written: " + std::strerror(errno);
        return false;
    }
    // `fill` gets a /proc/self/fd path, so a callee can reopen the new file by name without
    // reaching it through the tree. `durable` puts its bytes on disk before the rename exposes
    // them.
    bool ok = fill(out.get(), "/proc/self/fd/" + std::to_string(out.get())) && (!durable || ::fsync(out.get()) == 0);
    if (ok && ::renameat(dir.get(), fresh.c_str(), dir.get(), name.c_str()) != 0) {
        *error = relative + " cannot be replaced: " + std::strerror(errno);
        ok = false;
    }
    // On any failure the temporary file is removed and the old target, if any, is left as it was.
    if (!ok) {
        ::unlinkat(dir.get(), fresh.c_str(), 0);
        if (error->empty()) *error = relative + " cannot be written";
    }
    return ok;
}

}  // namespace

// Pushes `stop_` as this thread's innermost stop test; `outer_` keeps the previous one.
StopWhen::StopWhen(std::function<bool()> stop) : stop_(std::move(stop)), outer_(t_stop) { t_stop = &stop_; }

StopWhen::~StopWhen() { t_stop = outer_; }

ConfinedFile::~ConfinedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The path names this open descriptor and stays valid only while this ConfinedFile lives.
std::string ConfinedFile::SystemPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::unique_ptr<ConfinedTree> ConfinedTree::Open(const std::string& root, std::string* error) {
    // The root path itself is opened normally, links included; confinement applies only to names
    // below it.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = root + " cannot be opened as a folder: " + std::strerror(errno);
        return nullptr;
    }
    // The tree is built before the reparse check, so its destructor closes `fd` when the check
    // refuses it. `scratch_` is false, so nothing is removed.
    std::unique_ptr<ConfinedTree> tree(new ConfinedTree());
    tree->root_ = root;
    tree->fd_ = fd;
    if (IsReparsePoint(fd)) {
        *error = "the top folder of " + root + kLinkRefused;
        return nullptr;
    }
    return tree;
}

std::unique_ptr<ConfinedTree> ConfinedTree::Scratch(const std::string& prefix, std::string* error) {
    const std::string base = ::geteuid() == 0 ? "/run/tavolin" : "/tmp";
    ::mkdir(base.c_str(), 0755);
    std::string dir = base + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the folder.
    if (::mkdtemp(dir.data()) == nullptr) {
        *error = "no scratch folder can be made in " + base + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ConfinedTree> tree(new ConfinedTree());
    tree->root_ = dir;
    tree->scratch_ = true;
    tree->fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The owner and the absence of any group or other permission bits are checked on the opened
    // folder, so a folder swapped in between is refused.
    if (tree->fd_ < 0 || ::fstat(tree->fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *error = "the scratch folder " + dir + " is not this program's own";
        return nullptr;  // the tree removes what it made
    }
    return tree;
}

ConfinedTree::~ConfinedTree() {
    // Contents are removed through the descriptor before it closes; only the now-empty root is
    // then removed by its path.
    if (scratch_ && fd_ >= 0) RemoveBelow(fd_, 0);
    if (fd_ >= 0) ::close(fd_);
    if (scratch_) ::rmdir(root_.c_str());
}

bool ConfinedTree::ListFiles(const TopChoice& take, std::vector<std::string>* files, std::string* error,
                             const WalkLimits& limits) const {
    // Each call starts a new Walker with its name count at zero.
    Walker w{take, limits, files, error};
    return w.Walk(fd_, "", 0);
}

// Returns the path as spelled on disk, or empty. For "docs/READ.TXT" with a folder "Docs" holding
// "read.txt", the result is "Docs/read.txt". When a name is simply absent, `error` is left
// untouched.
std::string ConfinedTree::FindIgnoringCase(const std::string& relative, std::string* error) const {
    std::vector<std::string> wanted;
    if (!SplitNames(relative, &wanted, error)) return {};
    Fd at(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    std::string path;
    std::size_t seen = 0;
    const WalkLimits limits;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::vector<std::string> names;
        // Default limits apply, and `seen` adds up over every folder read on the way.
        if (!ReadNames(at.get(), path, &names, &seen, limits, error)) return {};
        // The name as it is, else the first (by name) that differs only in case.
        auto found = std::find(names.begin(), names.end(), wanted[i]);
        if (found == names.end())
            found = std::find_if(names.begin(), names.end(),
                                 [&](const std::string& n) { return ::strcasecmp(n.c_str(), wanted[i].c_str()) == 0; });
        if (found == names.end()) return {};
        const std::string name = *found;
        path = Join(path, name);
        // Links and special files are refused at every level, the last name included.
        if (KindAt(at.get(), name) == EntryKind::kOther) {
            *error = Refusal(at.get(), name, path, EntryKind::kFile, 0);
            if (error->find(kLinkRefused) == std::string::npos) *error = path + " is neither a file nor a folder";
            return {};
        }
        // The last name is not opened, so the result may be a file or a folder.
        if (i + 1 < wanted.size()) {
            at = OpenFolder(at.get(), name, path, false, error);
            if (!at.ok()) return {};
        }
    }
    return path;
}

std::unique_ptr<ConfinedFile> ConfinedTree::OpenFile(const std::string& relative, std::string* error) const {
    std::vector<std::string> names;
    if (!SplitNames(relative, &names, error)) return nullptr;
    const Fd dir = OpenParent(fd_, names, false, error);
    if (!dir.ok()) return nullptr;
    Fd fd = OpenRegular(dir.get(), names.back(), relative, error);
    if (!fd.ok()) return nullptr;
    // The descriptor's ownership passes to the ConfinedFile, which closes it.
    return std::make_unique<ConfinedFile>(fd.Release());
}

bool ConfinedTree::PlaceFile(const std::string& relative, const std::function<bool(const std::string& path)>& write,
                             std::string* error) {
    // The caller's `write` receives the temporary file's /proc path and is made durable before the
    // rename.
    return Place(fd_, relative, [&](int, const std::string& path) { return write(path); }, true, error);
}

bool ConfinedTree::CopyFileFrom(const ConfinedTree& source, const std::string& from, const std::string& to,
                                std::string* error) {
    // The source is opened through its own tree's confinement, with the same link and reparse
    // refusals.
    const std::unique_ptr<ConfinedFile> in = source.OpenFile(from, error);
    if (!in) return false;
    // A copied tree is made durable once, when its volume is unmounted.
    return Place(fd_, to, [&](int out, const std::string&) { return CopyBytes(in->descriptor(), out, error, from); }, false,
                 error);
}

}  // namespace tav::platform
