#include "platform/console.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>

namespace tav::platform {
namespace {
std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted.store(true); }
}  // namespace

bool StderrIsTerminal() { return ::isatty(2) == 1; }
bool StdinIsTerminal() { return ::isatty(0) == 1; }
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

void CatchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool InterruptRequested() { return g_interrupted.load(); }

std::uint32_t MonotonicSeconds() {
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec);
}

bool FreeBytesAt(const std::string& path, std::uint64_t* bytes) {
    struct statvfs s {};
    std::string p = path;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const size_t slash = p.rfind('/');
        p = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    }
    if (::statvfs(p.c_str(), &s) != 0) return false;
    *bytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    return true;
}

bool IsRootUser() { return ::geteuid() == 0; }

}  // namespace tav::platform
