// The first steps of every operation: what the source holds, and whether
// the destination can be written and holds what must be placed.
#pragma once

#include <cstdint>
#include <string>

namespace tav::ops {

// What a source volume holds, read before anything is started.
struct SourceFacts {
    std::uint32_t clusterBytes = 0;
    std::uint64_t recordCount = 0;  // records in $MFT
    std::uint64_t carriedBytes = 0;  // what a transfer carries, $MFT included
    std::uint64_t dataBytes = 0;     // of which the destination must find room for
    bool hibernated = false;         // Windows left it hibernated (Fast Startup)
};

// The code of the inspect step's refusal of a hibernated source: a face may
// offer to go on as --force does.
inline constexpr std::int32_t kSourceHibernated = 64;

// The drive letter the device layer knows `path` by, bound on first use.
char16_t LetterFor(const std::string& path);

// Reads what the source holds. Refused: a source shorter than its boot
// sector says, and, unless `force`, one Windows left hibernated, one whose
// dirty flag asks for a check or whose $MFTMirr disagrees with $MFT.
bool InspectSource(const std::string& path, bool force, SourceFacts* facts, std::string* error);
// Whether the source volume holds a Windows ("Windows/System32"). A
// BitLocker volume held unlocked is read through its clear volume, which
// the file system's own tools cannot open.
bool SourceHoldsWindows(const std::string& path);
// A destination must exist and open for writing; `bytes` is its size.
bool DestinationSize(const std::string& dest, std::uint64_t* bytes, std::string* error);

// Whether what must be placed fits `dest` once formatted (or as it stands,
// when `asItStands`): the exact count of the writer, which judges again
// before it writes. False with the shortfall in `error`.
bool CheckFit(const std::string& dest, std::uint64_t destBytes, bool asItStands, std::uint64_t recordCount,
              std::uint64_t dataBytes, std::uint32_t clusterBytes, const std::string& what, std::string* error);

}  // namespace tav::ops
