// `scan`: a walk over a volume's master file table that reads every
// cluster a copy would carry, and what would keep a copy from going ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tav::ops {

struct VolumeScan {
    std::uint64_t mftRecords = 0;       // file records in $MFT
    std::uint64_t recordsWithRuns = 0;  // records with data runs
    std::uint64_t sectors = 0;          // 512-byte sectors allocated
    std::uint64_t extents = 0;
    std::uint64_t sparseExtents = 0;
    std::uint64_t carriedBytes = 0;  // bytes a copy carries
    double loadSeconds = 0;          // the record list's load
    double totalSeconds = 0;         // the whole scan
    bool dirty = false;              // marked for a check
    std::string mirror;              // "" when $MFTMirr agrees, else what differs
    bool hibernated = false;         // Windows left it hibernated (Fast Startup)
    // Whether a copy or backup refuses the volume without --force.
    bool Refused() const { return dirty || !mirror.empty() || hibernated; }
};

// False with the reason in `error` when the volume cannot be read to its
// end or `stopWanted` says so.
bool ScanVolume(const std::string& path, const std::function<bool()>& stopWanted, VolumeScan* scan,
                std::string* error);

}  // namespace tav::ops
