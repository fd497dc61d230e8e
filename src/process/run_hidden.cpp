/*
 * Runs a tool through platform::RunProcess with argv made of the program and its arguments, and
 * waits for it. The command is logged before the run; after it, a failure to start or a non-zero
 * exit is logged.
 */
#include "process/run_hidden.h"

#include "log/logger.h"
#include "platform/process.h"

namespace tav {

HiddenRun RunHidden(const std::string& program, const std::vector<std::string>& arguments) {
    return RunHidden(program, arguments, {});
}

HiddenRun RunHidden(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string line = program;
    for (const std::string& a : arguments) line += " " + a;
    // Only the part before '=' is logged, so "KEY=value" appears as "(with KEY)"; an entry without
    // '=' is logged whole.
    for (const std::string& e : environment) line += " (with " + e.substr(0, e.find('=')) + ")";
    Log().Debug("RunHidden: %s", line.c_str());
    const platform::ProcessOutcome o = platform::RunProcess(argv, environment);
    if (!o.started) Log().Less("RunHidden: %s could not be started", program.c_str());
    else if (o.exitCode != 0) Log().Less("RunHidden: %s ended with %d", program.c_str(), o.exitCode);
    return HiddenRun{o.started, o.exitCode, o.output};
}

}  // namespace tav
