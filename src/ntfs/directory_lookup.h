// Names looked up in a directory's file name index ($I30), read straight
// from the volume: the index root in the directory's own record, then the
// blocks of its index allocation that its bitmap marks in use, each with its
// fix-ups applied and checked. Nothing is written. The index's attributes
// are found in the directory's base record or in the extension records its
// attribute list names (a crowded directory's index root, its allocation
// split into extents, its bitmap).
#pragma once

#include <cstdint>
#include <string>

namespace tav {

struct NtfsVolume;

inline constexpr std::uint64_t kRootDirectoryRecord = 5;

// The file record that directory record `directory` lists `name` by
// (compared without regard to case; `name` is ASCII), or 0 when it lists no
// such name or cannot be read (record 0 is $MFT, never a listed name).
std::uint64_t FindInDirectory(NtfsVolume& v, std::uint64_t directory, const std::string& name);

// True when `relative` ("Windows/System32": names joined by '/') leads from
// the root through directories only: each name listed as a directory, no
// reparse point (a junction or a link is never taken for a directory), and
// its record in use and a directory.
bool HasDirectoryPath(NtfsVolume& v, const std::string& relative);

// A resident attribute's value, or false when it does not lie inside it.
bool ResidentValue(const std::uint8_t* attr, const std::uint8_t** value, std::uint32_t* length);

}  // namespace tav
