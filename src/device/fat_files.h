// Files looked up by name on a FAT12, FAT16 or FAT32 volume, read straight
// from its sectors: folders followed from the root through their cluster
// chains, each entry known by its long name (when the long name's checksum
// matches its short entry) or its short one, compared without regard to
// case. Nothing is written; the boot sector, every chain and every entry
// are checked before they are used.
#pragma once

#include <cstdint>
#include <string>

#include "device/partition_table.h"

namespace tav {

// True when the FAT volume of `volumeBytes` read through `read` holds a
// file (not a folder) at `path` (names joined by '/', from its root).
bool FatHoldsFile(const SectorReader& read, std::uint64_t volumeBytes, const std::string& path);

}  // namespace tav
