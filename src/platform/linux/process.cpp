/*
 * Runs child processes. RunProcess runs a command to its end with stdin on /dev/null and an
 * adjusted environment, gathers stdout and stderr into one string, and sends SIGTERM on an
 * interrupt request. ChildProcess keeps a running child with pipes to its stdin and its combined
 * output. The expected order is Start, then Read or Write, then Ended or Wait to reap it. The
 * destructor kills and reaps an unreaped child. A child ended by a signal reports exit code -1.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace tav::platform {

// A leading dash would be read as an option, so "-x.img" becomes "./-x.img".
std::string PathArgument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

ProcessOutcome RunProcess(const std::vector<std::string>& argv) { return RunProcess(argv, {}); }

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    ProcessOutcome out;
    if (argv.empty()) return out;
    // The child's environment, made before the fork: this one's, with the
    // names given replaced.
    std::vector<char*> env;
    // An inherited entry is dropped when its "NAME=" prefix matches an added one; the '=' is part
    // of the compare, so "LANG=C" replaces LANG but keeps LANGUAGE.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& added : environment) {
            const size_t name = added.find('=');
            replaced = replaced || (name != std::string::npos && entry.compare(0, name + 1, added, 0, name + 1) == 0);
        }
        if (!replaced) env.push_back(*e);
    }
    for (const std::string& added : environment)
        if (added.find('=') != std::string::npos) env.push_back(const_cast<char*>(added.c_str()));
    // The arrays point into environ and `environment`, and are built before fork so the child only
    // calls async-signal-safe functions.
    env.push_back(nullptr);
    int pipefd[2];
    // O_CLOEXEC closes the original ends at exec; dup2 copies onto 1 and 2 do not carry the flag
    // and stay open.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return out;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return out;
    }
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(pipefd[1], 1);
        ::dup2(pipefd[1], 2);
        ::execvpe(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    for (;;) {
        // SIGTERM is sent at most once; reading goes on until the output closes.
        if (InterruptRequested() && !out.interrupted) {
            ::kill(pid, SIGTERM);
            out.interrupted = true;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        // The 100 ms timeout lets a silent child still be checked for interrupts.
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file means every holder of the write end, the child and anything it spawned, has
        // closed it.
        if (n <= 0) break;
        out.output.append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Exit status 127 counts as not started, whether exec failed or the program itself exited with
    // 127.
    out.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        Kill();
        Wait();
    }
    if (output_ >= 0) ::close(output_);
    if (input_ >= 0) ::close(input_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    if (pid_ > 0 || argv.empty()) return false;
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // The exec's own failure travels back through a pipe that closes on
    // success, so that a missing program is "cannot be started".
    int status[2];
    // This pipe carries exec's errno back; exec success closes it by O_CLOEXEC.
    if (::pipe2(status, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        const int err = errno;
        // Writes the errno raw; the parent only checks whether any bytes arrived.
        [[maybe_unused]] ssize_t n = ::write(status[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    ::close(status[1]);
    // The parent's copy of status[1] is already closed, so the read below sees end of file once
    // the child execs.
    if (pid < 0) {
        for (int fd : {out[0], in[1], status[0]}) ::close(fd);
        return false;
    }
    int err = 0;
    ssize_t got;
    // Blocks until the child either execs or reports a failure.
    while ((got = ::read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    ::close(status[0]);
    pid_ = pid;
    output_ = out[0];
    input_ = in[1];
    // The failed child is reaped and the object reset, so Start may be called again.
    if (got > 0) {  // exec failed
        Wait();
        ::close(output_);
        ::close(input_);
        output_ = input_ = -1;
        pid_ = -1;
        reaped_ = false;
        return false;
    }
    return true;
}

// Returns the bytes read, 0 when nothing arrived within waitMs or poll was interrupted, and -1 at
// end of output, on error, or when there is no pipe.
long ChildProcess::Read(char* buffer, std::size_t size, int waitMs) {
    if (output_ < 0) return -1;
    pollfd p{output_, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    ssize_t n;
    while ((n = ::read(output_, buffer, size)) < 0 && errno == EINTR) {}
    if (n <= 0) return -1;
    return static_cast<long>(n);
}

long ChildProcess::Write(const void* data, std::size_t size) {
    if (input_ < 0) return -1;
    ssize_t n;
    while ((n = ::write(input_, data, size)) < 0 && errno == EINTR) {}
    // May be a short count or -1; the caller handles partial writes.
    return static_cast<long>(n);
}

// Does not block; returns false while the child runs or when none was started, and caches the code
// after reaping.
bool ChildProcess::Ended(int* exitCode) {
    if (pid_ <= 0) return false;
    if (!reaped_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r != pid_) return false;
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    *exitCode = exitCode_;
    return true;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exitCode_;
}

// Refused after reaping, since the pid may then belong to another process.
bool ChildProcess::Kill() { return pid_ > 0 && !reaped_ && ::kill(pid_, SIGKILL) == 0; }

}  // namespace tav::platform
