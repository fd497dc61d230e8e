#include "platform/console.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <termios.h>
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

bool ReadSecretFromTerminal(const std::string& prompt, std::string* secret) {
    secret->clear();
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return false;
    termios saved {};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSANOW, &quiet);
    if (::write(tty, prompt.data(), prompt.size()) < 0) {
        // the prompt is a courtesy; the read goes on
    }
    bool ended = false;
    char c = 0;
    while (::read(tty, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        secret->push_back(c);
    }
    ::tcsetattr(tty, TCSANOW, &saved);
    ::close(tty);
    return ended;
}

}  // namespace tav::platform
