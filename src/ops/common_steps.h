// Steps that more than one operation runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ops/operation.h"
#include "ops/volume_checks.h"

namespace tav::ops {

// Refuses a mounted source, then reads what it holds into `facts`.
Step InspectSourceStep(std::string source, std::shared_ptr<SourceFacts> facts);

// Formats `dest` as NTFS with the cluster size `clusterBytes` gives when
// the step runs; skipped when `enabled` is false.
Step FormatStep(std::string dest, bool enabled, std::function<std::uint32_t()> clusterBytes);

// Checks `dest`'s file system after the transfer; skipped when `enabled`
// is false.
Step DiskCheckStep(std::string dest, bool enabled);

}  // namespace tav::ops
