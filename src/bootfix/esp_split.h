// An EFI system partition split off the end of a GPT destination, for a
// Windows copied onto a GPT disk that has none: the destination's entry is
// shortened (its type, unique GUID and name kept) and a FAT32 partition of
// type EF00 takes the freed space.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

inline constexpr std::uint64_t kEspBytes = 100ull << 20;

struct EspSplit {
    std::string esp;      // the new partition's device, "" when none was made
    std::string problem;  // why not
};

// Whether `destination` can give kEspBytes and keep `keepBytes`; "" when it
// can, else why not. Reads only.
std::string CanSplitEsp(const std::string& destination, std::uint64_t keepBytes);

// Shortens `destination` by kEspBytes (and the alignment) and makes the FAT32
// EF00 partition behind it. When `keepFileSystem`, the NTFS volume on it is
// shrunk first (ntfsresize), since it is used as it stands. The caller has
// made sure, with CanSplitEsp, that it fits, and holds the destination.
EspSplit SplitEsp(const std::string& destination, bool keepFileSystem);

}  // namespace tav
