// Steps that more than one operation runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ops/claims.h"
#include "ops/operation.h"
#include "ops/volume_checks.h"

namespace tav::ops {

// Claims the source (refused when mounted), then reads what it holds into
// `facts`.
Step InspectSourceStep(std::string source, bool force, std::shared_ptr<SourceFacts> facts,
                       std::shared_ptr<Claims> claims);

// Claims the destination (refused when it shares storage with the source,
// is mounted or held), checks it opens for writing and that what must be
// placed fits it.
struct FitQuestion {
    std::uint64_t recordCount = 0;
    std::uint64_t dataBytes = 0;
    std::uint32_t clusterBytes = 0;
    std::string what;  // "the source's data and $MFT"
};
// `reserved` gives bytes the destination will give up before formatting
// (an EFI system partition split off it).
Step DestinationStep(std::string dest, bool asItStands, std::shared_ptr<Claims> claims,
                     std::function<FitQuestion()> fit, std::function<std::uint64_t()> reserved = {});

// Formats `dest` as NTFS with the cluster size `clusterBytes` gives when
// the step runs; skipped when `enabled` is false.
Step FormatStep(std::string dest, bool enabled, std::function<std::uint32_t()> clusterBytes);

// Whether a run leaves its destination to be formatted again: it wrote
// the destination and then was stopped, at whatever step, or its format
// or transfer failed. Later failures (the disk check, the boot repair)
// leave the finished copy as it is.
bool LeftToFormatAgain(const OperationResult& result);

// After a run LeftToFormatAgain, `dest` is formatted again (the default
// cluster size) when `formatAgain`, else marked for a check, so no
// half-written or unchecked volume is left behind to be taken for a copy.
void LeaveUnfinished(Operation& op, std::string dest, bool formatAgain, std::function<bool()> applies = {});

// Checks `dest`'s file system after the transfer; skipped when `enabled`
// is false, and, saying so, when `hibernated` answers true (a copy of a
// hibernated Windows, made with --force: the checker refuses to look at it).
Step DiskCheckStep(std::string dest, bool enabled, std::function<bool()> hibernated = {});

}  // namespace tav::ops
