// Running a console tool with no window and waiting for its result.
#pragma once

#include <string>
#include <vector>

namespace tav {

struct HiddenRun {
    bool started = false;
    int exitCode = -1;
    std::string output;
};

// Runs `program` with `arguments` hidden and waits for it to end. The run
// and its result are logged.
HiddenRun RunHidden(const std::string& program, const std::vector<std::string>& arguments);
// The same with `environment` ("NAME=value" each) added to the tool's own;
// the log names only the variables, never their values.
HiddenRun RunHidden(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

}  // namespace tav
