// Child processes, started without a shell: arguments travel as a vector,
// so no path or name can change what runs.
#pragma once

#include <string>
#include <vector>

namespace tav::platform {

struct ProcessOutcome {
    bool started = false;
    int exitCode = -1;     // -1 when it did not exit normally
    std::string output;    // standard output and standard error together
    bool interrupted = false;  // ended early because Ctrl-C or SIGTERM reached this program
};

// Runs argv[0] (looked up in PATH) with the given arguments and waits. A
// Ctrl-C or SIGTERM caught by this program (console.h) ends the child too.
ProcessOutcome RunProcess(const std::vector<std::string>& argv);

}  // namespace tav::platform
