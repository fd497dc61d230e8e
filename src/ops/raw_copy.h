// A raw copy: every sector of the source volume onto a destination at
// least as large, whatever the volume holds (a locked BitLocker volume, a
// file system not known here, NTFS). The source is never read as a file
// system, nor the copy.
#pragma once

#include <memory>

#include "ops/copy_operation.h"

namespace tav::ops {

// Steps: claim the source and learn its size, claim the destination and
// refuse it when smaller (both sizes named), transfer, and on a partition
// of a disk the boot repair outside the volume (see AddBootRepairSteps).
std::unique_ptr<Operation> MakeRawCopy(const CopyRequest& request);

// True when `boot` (a volume's first sector) carries BitLocker's signature.
bool IsBitLockerBootSector(const std::uint8_t* boot, std::size_t size);

}  // namespace tav::ops
