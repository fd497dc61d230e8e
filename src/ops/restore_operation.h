// Restore: a .tvb image onto a volume.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

struct RestoreRequest {
    std::string image;  // "-": standard input (a pipe)
    std::string destination;
    bool format = true;
    bool check = true;
    bool bootFix = true;
    std::string bootTemplate;
    bool makeEsp = false;
    bool formatAgainOnFailure = false;  // a stopped run or a failed transfer leaves an empty volume behind
};

// Steps: check the image from end to end, check the destination and the
// fit, format, transfer, check the disk.
std::unique_ptr<Operation> MakeRestore(const RestoreRequest& request);

}  // namespace tav::ops
