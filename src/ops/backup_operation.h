// Backup: a volume into a .tvb image file.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"
#include "ops/source_unlock.h"
#include "platform/image_parts.h"

namespace tav::ops {

struct BackupRequest {
    std::string source;
    std::string image;       // "-": standard output (a pipe)
    bool overwrite = false;  // an existing image may be replaced
    bool force = false;      // back up a source that is marked for a check or whose mirror disagrees
    SourceKey key{};         // unlocks a BitLocker source
    int compressLevel = -1;  // zstd level of the image's blocks; 0 stores them plain, -1 the measured default
    // The image in parts IMAGE, IMAGE.2, … of this many bytes (0: one file,
    // unless its folder is on FAT, where it is split at `fatPartBytes`).
    std::uint64_t splitBytes = 0;
    std::uint64_t fatPartBytes = platform::kFat32PartBytes;
    // Every sector of the source as it stands, its content never parsed (an
    // encrypted volume, a file system this program does not know).
    bool raw = false;
};

// Steps: inspect the source, check the image path and its free space,
// transfer into a new file beside the image, and put it in the image's
// place once it is complete and flushed. A backup that fails or is stopped
// leaves the previous image, if any, as it was. An image in parts is
// placed part by part once all are complete, its first part last, and the
// parts of an older image beyond the new one's are then removed.
std::unique_ptr<Operation> MakeBackup(const BackupRequest& request);

}  // namespace tav::ops
