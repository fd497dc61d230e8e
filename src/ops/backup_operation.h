// Backup: a volume into a .tvb image file.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

struct BackupRequest {
    std::string source;
    std::string image;       // "-": standard output (a pipe)
    bool overwrite = false;  // an existing image may be replaced
    bool force = false;      // back up a source that is marked for a check or whose mirror disagrees
    int compressLevel = -1;  // zstd level of the image's blocks; 0 stores them plain, -1 the measured default
};

// Steps: inspect the source, check the image path and its free space,
// transfer into a new file beside the image, and put it in the image's
// place once it is complete and flushed. A backup that fails or is stopped
// leaves the previous image, if any, as it was.
std::unique_ptr<Operation> MakeBackup(const BackupRequest& request);

}  // namespace tav::ops
