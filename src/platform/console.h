// What the command line needs of the system: the terminal, Ctrl-C, the
// clock and free space.
#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

// Run first, before anything opens a file: each of descriptors 0, 1 and 2
// that is closed gets /dev/null opened onto it, so that no file opened
// later (the log) takes its number and receives what is meant for the
// stream. False when one cannot be filled.
bool SecureStandardStreams();
// True when descriptor `stream` (0, 1 or 2) was closed when
// SecureStandardStreams ran: a command told to use it is refused.
bool StandardStreamWasClosed(int stream);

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

// The user this program runs for: whoever started it through pkexec or
// sudo when it runs as root on their behalf, else the process's own user.
unsigned RequestingUser();

// A secret typed by the user: asked with `prompt` on the terminal and read
// from it without echo (what was typed ahead is kept), so that it is
// neither shown nor kept in the process list. When standard input is not a
// terminal, its first line is the secret. False when nothing could be read.
bool ReadSecret(const std::string& prompt, std::string* secret);

}  // namespace tav::platform
