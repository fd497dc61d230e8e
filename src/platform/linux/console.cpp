/*
 * Manages the standard streams, terminal input, interruption signals, a clock, free space and the
 * requesting user on Linux. SecureStandardStreams should run before anything else opens a
 * descriptor, so a closed 0, 1 or 2 is filled with /dev/null rather than by a later file. It
 * records which streams were closed for StandardStreamWasClosed. CatchInterrupts installs a
 * handler that only sets a flag, which InterruptRequested reads for the stop tests of tree walks
 * and copies.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <ctime>

namespace tav::platform {
namespace {
std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted.store(true); }
bool g_closedAtStart[3] = {false, false, false};
}  // namespace

bool SecureStandardStreams() {
    for (int stream = 0; stream < 3; ++stream) {
        // A stream counts as closed only when F_GETFD fails with EBADF.
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        g_closedAtStart[stream] = true;
        // The lowest free number is taken: `stream` itself, as those
        // below it are open by now.
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0) return false;
        if (fd != stream) {
            const bool placed = ::dup2(fd, stream) == stream;
            ::close(fd);
            if (!placed) return false;
        }
    }
    return true;
}

bool StandardStreamWasClosed(int stream) { return stream >= 0 && stream < 3 && g_closedAtStart[stream]; }

bool StderrIsTerminal() { return ::isatty(2) == 1; }
bool StdinIsTerminal() { return ::isatty(0) == 1; }
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

bool ReadSecret(const std::string& prompt, std::string* secret) {
    secret->clear();
    const bool terminal = ::isatty(0) == 1;
    termios saved{};
    if (terminal) {
        if (::tcgetattr(0, &saved) != 0) return false;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the closing newline, so the next output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(0, TCSANOW, &quiet) != 0) return false;
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
    }
    bool got = false;
    for (char c;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got = true;
        if (c == '\n') break;
        secret->push_back(c);
    }
    if (terminal) ::tcsetattr(0, TCSANOW, &saved);
    if (!secret->empty() && secret->back() == '\r') secret->pop_back();
    // True when any byte arrived, so an empty line gives true with an empty secret. End of input
    // before any byte gives false.
    return got;
}

void CatchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    // No SA_RESTART flag is set, so blocked reads return EINTR; the read loops in these files
    // retry on it.
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool InterruptRequested() { return g_interrupted.load(); }

std::uint32_t MonotonicSeconds() {
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only differences between two readings mean anything; the seconds are cut to 32 bits.
    return static_cast<std::uint32_t>(ts.tv_sec);
}

bool FreeBytesAt(const std::string& path, std::uint64_t* bytes) {
    struct statvfs s {};
    std::string p = path;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const size_t slash = p.rfind('/');
        // A path that is not an existing folder is measured at its parent. "/a/b.img" gives "/a",
        // "/x" gives "/" and "x" gives ".".
        p = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    }
    if (::statvfs(p.c_str(), &s) != 0) return false;
    *bytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    return true;
}

bool IsRootUser() { return ::geteuid() == 0; }

unsigned RequestingUser() {
    // Only root's own environment is believed: pkexec and sudo leave these.
    if (::getuid() == 0)
        for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value < '0' || *value > '9') continue;
            char* end = nullptr;
            errno = 0;
            const unsigned long uid = std::strtoul(value, &end, 10);
            // The whole text must be digits that parse without overflow and stay below the largest
            // 32-bit value. "1000" gives 1000, while "1000x" and "-1" are skipped.
            if (*end == '\0' && errno == 0 && uid < 0xffffffffUL) return static_cast<unsigned>(uid);
        }
    return ::getuid();
}

}  // namespace tav::platform
