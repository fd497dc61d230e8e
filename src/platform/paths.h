#pragma once

#include <string>

namespace tav::platform {

// Directory holding the running executable.
std::string ExecutableDir();

// Where the program keeps its log: beside the executable when that directory
// is writable, else $XDG_STATE_HOME/tavolin (default ~/.local/state/tavolin),
// created on demand.
std::string LogDirectory();

bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace tav::platform
