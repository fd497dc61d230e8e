#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

// Directory holding the running executable.
std::string ExecutableDir();

// A helper program of Tavolin's own (tavolin-fve) that goes with the
// programs in `programDir`: beside them (the build tree, the rescue media),
// else in the installed helpers' folder, libexec/tavolin next to their bin
// folder (/usr/bin -> /usr/libexec/tavolin). The path found, or the one
// beside the programs when neither is there.
std::string HelperPath(const std::string& programDir, const std::string& name);

// Where the program keeps its log, created on demand: /var/log/tavolin for
// root, else $XDG_STATE_HOME/tavolin (default ~/.local/state/tavolin). A
// program never writes into its own installation folder.
std::string LogDirectory();

// The program's data folder: $XDG_DATA_HOME/tavolin (default
// ~/.local/share/tavolin); "" when neither is set. Not created here.
std::string DataDirectory();

// The configuration file to read: $XDG_CONFIG_HOME/tavolin/config.ini
// (default ~/.config/tavolin/config.ini), else config.ini beside the
// program; empty when neither exists. Nothing is ever written there unasked.
std::string ConfigFilePath();

// Where this user's running programs keep their locks, created on demand:
// /run/tavolin for root, else $XDG_RUNTIME_DIR/tavolin (or /tmp/tavolin-UID,
// made 0700). Only a real folder owned by this user that nobody else can
// write is returned; "" otherwise.
std::string RuntimeDirectory();

bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

// A new, empty file of `bytes` (sparse: it takes no room until written),
// readable by this user alone, on disk rather than in memory (/var/tmp);
// its path, or "" with the reason. The caller removes it.
std::string MakeScratchFile(const std::string& prefix, std::uint64_t bytes, std::string* error);

}  // namespace tav::platform
