// The step that runs a started transfer to its end.
#pragma once

#include <cstdint>
#include <string>

#include "engine/transfer_engine.h"
#include "ops/operation.h"

namespace tav::ops {

// Starts the transfer and follows it to its end: progress about once a
// second, a stop passed on when the observer or the operation asks for it.
// `what` names the transfer in the texts ("copy", "backup", "restore").
// `finished`, when given, receives the run once it has ended.
StepReport RunTransfer(Operation& op, Observer& observer, TransferRequest request, const std::string& what,
                       std::shared_ptr<TransferRun>* finished = nullptr);

}  // namespace tav::ops
