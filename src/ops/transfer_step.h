// The step that runs a started transfer to its end.
#pragma once

#include <cstdint>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

// Follows the transfer the engine runs: progress about once a second, a
// stop passed on when the observer or the operation asks for it. `what`
// names the transfer in the texts ("copy", "backup", "restore").
StepReport FollowTransfer(Operation& op, Observer& observer, const std::string& step, const std::string& what);

// The report for a starter that refused to start.
StepReport StartRefused(const std::string& step, std::uint32_t startCode);

}  // namespace tav::ops
