// Child processes, started without a shell: arguments travel as a vector,
// so no path or name can change what runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tav::platform {

struct ProcessOutcome {
    bool started = false;
    int exitCode = -1;     // -1 when it did not exit normally
    std::string output;    // standard output and standard error together
    bool interrupted = false;  // ended early because Ctrl-C or SIGTERM reached this program
};

// A path as an argument that no tool can take for an option: a relative
// name beginning with "-" gets "./" in front; every other path is itself.
std::string PathArgument(const std::string& path);

// Runs argv[0] (looked up in PATH) with the given arguments and waits. A
// Ctrl-C or SIGTERM caught by this program (console.h) ends the child too.
ProcessOutcome RunProcess(const std::vector<std::string>& argv);
// The same, with `environment` ("NAME=value" each) added to the child's
// own: the way a secret reaches a tool that reads it there, never argv.
ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// A child whose output is read while it runs: standard output and standard
// error through one pipe, standard input through another.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH); false when it cannot be started
    // (then nothing is left open).
    bool Start(const std::vector<std::string>& argv);
    // Up to `size` bytes of output, waiting at most `waitMs`: the count, 0
    // when nothing came in time, -1 once the output has ended.
    long Read(char* buffer, std::size_t size, int waitMs);
    // Writes to the child's standard input; the count written, -1 on failure.
    long Write(const void* data, std::size_t size);
    // True once the child has ended (without waiting); `exitCode` is then
    // its code, -1 when it did not exit normally.
    bool Ended(int* exitCode);
    // Waits for the child's end; its code as Ended gives it.
    int Wait();
    // Ends the child at once.
    bool Kill();
    bool Started() const { return pid_ > 0; }

private:
    int pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
};

}  // namespace tav::platform
