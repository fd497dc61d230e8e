// Whole-disk backup: a disk's table and every partition, each carried by
// what it holds, into one disk image (engine/disk_image.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ops/disk_steps.h"
#include "ops/operation.h"
#include "ops/source_unlock.h"
#include "platform/image_parts.h"

namespace tav::ops {

struct DiskBackupRequest {
    std::string source;  // a whole disk, or a file holding one
    std::string image;   // "-": standard output (a pipe)
    bool overwrite = false;
    bool force = false;  // back up NTFS volumes marked for a check or left hibernated
    // Opens the source's BitLocker volumes, each then kept in clear; one it
    // does not open is refused. Without one, a BitLocker volume is kept as
    // its sectors, still encrypted.
    SourceKey key{};
    int compressLevel = -1;
    std::uint64_t splitBytes = 0;
    std::uint64_t fatPartBytes = platform::kFat32PartBytes;
    // The source disk read alone (its table and what each partition holds,
    // into the state): no image is made.
    bool dryRun = false;
};

// Steps: the source disk (its table judged, each partition inspected), the
// image's place, the head (the table and what each partition holds), each
// partition's section, the index, and the image put in its place. A
// backup that fails or is stopped leaves the previous image, if any, as it
// was. `state` receives the source's table and facts for a face to show.
std::unique_ptr<Operation> MakeDiskBackup(const DiskBackupRequest& request,
                                          std::shared_ptr<DiskCopyState> state = nullptr);

// A partition a backup keeps a section for, and what it moves for it (an
// NTFS volume's used bytes, every byte of the rest).
struct DiskBackupPart {
    int number = 0;
    std::uint64_t bytes = 0;
};
// The sections of a backup of the disk `state` describes (its source read),
// in the order the backup writes them: a Microsoft reserved partition has
// none (it is restored as zeros).
std::vector<DiskBackupPart> DiskBackupParts(const DiskCopyState& state);

}  // namespace tav::ops
