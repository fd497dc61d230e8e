// Registry hives for tests. libhivex edits hives but cannot make one, so an
// empty hive (a root key and its security record, nothing else) is written
// here from the public regf layout; hivexsh, a tool Tavolin did not write,
// then fills it.
#pragma once

#include <string>
#include <vector>

namespace tavtest {

void WriteEmptyHive(const std::string& path);

// Runs hivexsh -w on `hive` with `commands` (one per line), ending with a
// commit; true when it succeeded.
bool EditHive(const std::string& hive, const std::vector<std::string>& commands, std::string* output = nullptr);

// hivexsh's "hex:TYPE:aa,bb,..." form of raw bytes.
std::string HexValue(int type, const std::string& bytes);
// A GUID as sgdisk or sfdisk print it, in the byte order GPT stores it:
// the first three fields little-endian.
std::string GuidBytes(const std::string& text);
// A REG_SZ value's bytes: UTF-16LE with the terminating NUL.
std::string Utf16(const std::string& ascii);

}  // namespace tavtest
