// What the command line needs of the system: the terminal, Ctrl-C, the
// clock and free space.
#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

bool StderrIsTerminal();
bool StdinIsTerminal();
bool StdoutIsTerminal();

// From the call on, Ctrl-C (SIGINT and SIGTERM) only raises a flag.
void CatchInterrupts();
bool InterruptRequested();

// Seconds on a monotonic clock.
std::uint32_t MonotonicSeconds();

// Free bytes for an unprivileged writer on the file system holding `path`
// (a file or a directory); false when it cannot be told.
bool FreeBytesAt(const std::string& path, std::uint64_t* bytes);

bool IsRootUser();

}  // namespace tav::platform
