/*
 * Finds the folders and files the program uses on Linux: its own folder, helper programs, and log,
 * data, config and runtime folders, taken from absolute XDG variables, from $HOME, or from system
 * or /tmp fallbacks. The log folder is created along its whole path, ignoring errors. The runtime
 * folder is created and then checked through a descriptor opened without following links. Data and
 * config paths are only computed. Thin wrappers over stat, unlink and rename sit beside a maker of
 * unique, sized, mode-0600 scratch files.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#ifndef TAVOLIN_HELPER_DIR
// A relative path; HelperPath joins it to the program's folder by string-literal concatenation.
#define TAVOLIN_HELPER_DIR "../libexec/tavolin"
#endif

namespace tav::platform {

// Reads the /proc/self/exe link and keeps what comes before its last slash, e.g. "/usr/bin/tav"
// gives "/usr/bin"; "." when the link cannot be read.
std::string ExecutableDir() {
    char buf[PATH_MAX];
    // One byte is left spare; readlink does not terminate the text, so only `n` bytes are used.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    // A slash at index 0 means the program sits in the root, where substr would give "".
    return slash == 0 ? "/" : p.substr(0, slash);
}

// The helper beside the program wins; when neither candidate is executable, the beside path is
// still returned.
std::string HelperPath(const std::string& programDir, const std::string& name) {
    const std::string beside = programDir + "/" + name;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    // TAVOLIN_HELPER_DIR: the installed helpers' folder as seen from the
    // installed programs' (CMake's install dirs), so any prefix works.
    const std::string installed =
        std::filesystem::path(programDir + "/" TAVOLIN_HELPER_DIR "/" + name).lexically_normal().string();
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return beside;
}

namespace {

// $NAME, else $HOME/`fallback`, else "".
std::string XdgBase(const char* name, const char* fallback) {
    // Only an absolute value counts; an empty or relative one falls through to $HOME.
    if (const char* s = std::getenv(name); s && *s == '/') return s;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/" + fallback;
    return {};
}

// Creates each prefix ending before a slash, then the whole path: "/a/b" makes "/a", then "/a/b".
// Starting at 1 skips the empty prefix, and an existing folder just fails harmlessly.
void MakeDirectories(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
}

// `dir` as a folder of this user's that nobody else can write, made with
// `mode` when missing; "" when the name holds anything else (a link, a
// file, another user's folder). A folder of ours that others could write
// gets `mode` back: what they could have left there is never followed.
std::string OwnFolder(const std::string& dir, mode_t mode) {
    ::mkdir(dir.c_str(), mode);
    // O_NOFOLLOW makes the open fail on a symlink, so a link is never taken for the folder.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Only bits beyond `mode` trigger the chmod: with mode 0700, a folder at 0755 has 0055 extra
    // and is set back to 0700.
    if (ok && (st.st_mode & 07777 & ~mode) != 0) ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok ? dir : std::string();
}

}  // namespace

std::string LogDirectory() {
    std::string dir;
    // Root logs under /var/log; anyone else under the state home, or /tmp when there is no base.
    if (::geteuid() == 0) {
        dir = "/var/log/tavolin";
    } else {
        const std::string base = XdgBase("XDG_STATE_HOME", ".local/state");
        dir = (base.empty() ? std::string("/tmp") : base) + "/tavolin";
    }
    MakeDirectories(dir);
    return dir;
}

std::string DataDirectory() {
    const std::string base = XdgBase("XDG_DATA_HOME", ".local/share");
    return base.empty() ? std::string() : base + "/tavolin";
}

std::string ConfigFilePath() {
    const std::string base = XdgBase("XDG_CONFIG_HOME", ".config");
    // The user's config file comes before one beside the executable; "" when neither exists.
    if (!base.empty() && FileExists(base + "/tavolin/config.ini")) return base + "/tavolin/config.ini";
    const std::string beside = ExecutableDir() + "/config.ini";
    return FileExists(beside) ? beside : std::string();
}

std::string RuntimeDirectory() {
    // Root gets /run/tavolin at 0755; others get their absolute XDG_RUNTIME_DIR, else a per-uid
    // folder such as /tmp/tavolin-1000.
    if (::geteuid() == 0) return OwnFolder("/run/tavolin", 0755);
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') return OwnFolder(std::string(r) + "/tavolin", 0700);
    return OwnFolder("/tmp/tavolin-" + std::to_string(::geteuid()), 0700);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string MakeScratchFile(const std::string& prefix, std::uint64_t bytes, std::string* error) {
    // Root's scratch files go to /var/tmp; others use TMPDIR when it is set.
    const char* base = ::geteuid() == 0 ? "/var/tmp" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string path = std::string(base) + "/tavolin-" + prefix + "-XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        *error = "no scratch file can be made in " + std::string(base) + ": " + std::strerror(errno);
        return {};
    }
    const bool sized = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    // errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    // The file is removed so that no file of the wrong size is left behind.
    if (!sized) {
        ::unlink(path.c_str());
        *error = "a scratch file of " + std::to_string(bytes) + " bytes cannot be made in " + base + ": " + std::strerror(err);
        return {};
    }
    return path;
}

}  // namespace tav::platform
