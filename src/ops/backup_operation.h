// Backup: a volume into a .tvb image file.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

struct BackupRequest {
    std::string source;
    std::string image;
};

// Steps: inspect the source, check the image path and its free space,
// transfer (a backup that fails or is stopped leaves no file).
std::unique_ptr<Operation> MakeBackup(const BackupRequest& request);

}  // namespace tav::ops
