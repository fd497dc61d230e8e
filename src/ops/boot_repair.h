// The steps after a copy or restore of a Windows system that make it start
// from its new disk: its drive letters, the boot set with its stores on the
// disk's system partition, the active flag and the MBR's boot code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ops/claims.h"
#include "ops/operation.h"

namespace tav::ops {

struct BootRepairRequest {
    std::string destination;   // the volume that holds the copied Windows
    std::string source;        // the partition it was copied from; "" for a restore or a file
    std::string bootTemplate;  // the boot set to place; "" for BCDFile beside the program or in its data folder
    bool restore = false;      // the system partition is chosen as a restore chooses it
    // What the operation reads and holds: its source (the partition or the
    // image) and its claimed destination. Every other place the repair
    // writes is claimed against these before it is written.
    std::shared_ptr<Claims> claims;
    // The destination holds a raw copy, never opened here: the steps do what
    // they can outside it (the boot set on a separate system partition, the
    // active flag, the MBR's boot code) and leave its drive letters alone.
    bool raw = false;
    std::function<bool()> encrypted{};  // a raw copy of a BitLocker volume (for the closing words)
};

// The template folder to use when none is given; "" when there is none.
std::string FindBootTemplate();

// Before anything is written: a Windows going onto a GPT disk without an
// EFI system partition could not start there. Refused, naming the ways on,
// unless `makeEsp`: then `split` is set, the destination step counts the
// space the split takes, and EspSplitStep makes it after the checks.
// `holdsWindows` tells whether what is copied or restored is a Windows.
// A system partition that exists but may not take the boot set (the source
// or the image is on it, it is mounted or held) is refused here too, before
// anything is written; `restore` chooses it as a restore does.
Step SystemPartitionCheckStep(std::string destination, std::function<bool()> holdsWindows, bool makeEsp,
                              std::shared_ptr<bool> split, bool restore, std::shared_ptr<Claims> claims);
// The disk's table is claimed first (not mounted, not held by another
// program, nothing the operation reads): refused otherwise.
Step EspSplitStep(std::string destination, std::shared_ptr<bool> split, bool keepFileSystem,
                  std::shared_ptr<Claims> claims);

// Adds the boot repair steps to `op`. They run when the destination is a
// partition of a disk and holds Windows/System32 (for a raw copy, whatever
// it holds); otherwise each says why it is skipped.
void AddBootRepairSteps(Operation& op, const BootRepairRequest& request);

// The boot repair on its own (the bootfix command): the destination is
// claimed as a copy's is (not mounted, not held, not reached through the
// source), then repaired.
std::unique_ptr<Operation> MakeBootFix(BootRepairRequest request);

}  // namespace tav::ops
