// Which clusters of a FAT12, FAT16 or FAT32 volume hold nothing: read from
// its boot sector and its first allocation table. A backup keeps these as
// zeros rather than reading them (what they held was deleted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/partition_table.h"

namespace tav {

struct ByteRange {
    std::uint64_t at = 0;
    std::uint64_t bytes = 0;
};

// Free stretches of at least this many bytes are reported; shorter ones
// are left out, so that the list stays short whatever the volume.
inline constexpr std::uint64_t kFatFreeStretchMin = 256u << 10;

// The byte ranges of the volume (of `volumeBytes`, read through `read` in
// 512-byte sectors) that lie in free clusters, ascending and apart. False
// with the reason when the boot sector is not a FAT one this reader trusts
// (sizes that contradict each other or the volume's), or the table cannot
// be read; the caller then reads every sector.
bool FatFreeRanges(const SectorReader& read, std::uint64_t volumeBytes, std::vector<ByteRange>* free, std::string* why);

}  // namespace tav
