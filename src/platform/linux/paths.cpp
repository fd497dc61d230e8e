#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>

namespace tav::platform {

std::string ExecutableDir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

namespace {

// $NAME, else $HOME/`fallback`, else "".
std::string XdgBase(const char* name, const char* fallback) {
    if (const char* s = std::getenv(name); s && *s == '/') return s;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/" + fallback;
    return {};
}

void MakeDirectories(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
}

}  // namespace

std::string LogDirectory() {
    std::string dir;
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
    if (!base.empty() && FileExists(base + "/tavolin/config.ini")) return base + "/tavolin/config.ini";
    const std::string beside = ExecutableDir() + "/config.ini";
    return FileExists(beside) ? beside : std::string();
}

std::string RuntimeDirectory() {
    std::string dir;
    if (::geteuid() == 0) dir = "/run/tavolin";
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') dir = std::string(r) + "/tavolin";
    else dir = "/tmp/tavolin-" + std::to_string(::geteuid());
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string MakeScratchFolder(const std::string& prefix) {
    const std::string base = ::geteuid() == 0 ? "/run/tavolin" : "/tmp";
    ::mkdir(base.c_str(), 0755);
    std::string dir = base + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(dir.data()) == nullptr ? std::string() : dir;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tav::platform
