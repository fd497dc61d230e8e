// The steps after a copy or restore of a Windows system that make it start
// from its new disk: its drive letters, the boot set with its stores on the
// disk's system partition, the active flag and the MBR's boot code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

struct BootRepairRequest {
    std::string destination;   // the volume that holds the copied Windows
    std::string source;        // the partition it was copied from; "" for a restore or a file
    std::string bootTemplate;  // the boot set to place; "" for BCDFile beside the program or in its data folder
    bool restore = false;      // the system partition is chosen as a restore chooses it
};

// The template folder to use when none is given; "" when there is none.
std::string FindBootTemplate();

// Before anything is written: a Windows going onto a GPT disk without an
// EFI system partition could not start there. Refused, naming the ways on,
// unless `makeEsp`: then `split` is set, the destination step counts the
// space the split takes, and EspSplitStep makes it after the checks.
// `holdsWindows` tells whether what is copied or restored is a Windows.
Step SystemPartitionCheckStep(std::string destination, std::function<bool()> holdsWindows, bool makeEsp,
                              std::shared_ptr<bool> split);
Step EspSplitStep(std::string destination, std::shared_ptr<bool> split, bool keepFileSystem);

// Adds the boot repair steps to `op`. They run when the destination is a
// partition of a disk and holds Windows/System32; otherwise each says why
// it is skipped.
void AddBootRepairSteps(Operation& op, const BootRepairRequest& request);

}  // namespace tav::ops
