// A whole disk's partition table as one value: what a disk copy reads from
// its source, plans anew for its destination and writes there last. The
// reader is the judge of a table read from outside: a table it returns is
// one whose partitions lie inside the disk, apart from each other and from
// the table's own sectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/partition_table.h"

namespace tav {

enum class TableStyle : std::uint8_t { kMbr, kGpt };

using Guid = std::array<std::uint8_t, 16>;  // as stored on disk (mixed-endian)

struct DiskPartition {
    // The number the system gives it: a GPT entry's index + 1; an MBR
    // primary's slot + 1 (1-4); a logical partition 5, 6, … in chain order.
    int number = 0;
    std::uint64_t firstSector = 0;  // 512-byte sectors from the disk's start
    std::uint64_t sectors = 0;
    // GPT
    Guid typeGuid{};
    Guid uniqueGuid{};
    std::uint64_t attributes = 0;
    std::array<std::uint8_t, 72> name{};  // UTF-16LE, as stored
    // MBR
    std::uint8_t mbrType = 0;
    bool active = false;
    bool logical = false;

    std::uint64_t Bytes() const { return sectors * 512; }
    std::string Name() const;  // GPT name as UTF-8
};

// Sectors between an EBR and its logical partition, as Windows lays them.
inline constexpr std::uint64_t kLogicalGap = 2048;

struct DiskLayout {
    TableStyle style = TableStyle::kMbr;
    std::uint64_t diskSectors = 0;  // 512-byte sectors
    // The MBR's first 440 bytes (its boot code), kept as they are; on a GPT
    // disk, the protective MBR's.
    std::array<std::uint8_t, 440> bootCode{};
    std::uint32_t mbrSignature = 0;  // MBR: the disk signature at 0x1B8
    Guid diskGuid{};                 // GPT
    std::uint32_t gptEntries = 128;  // GPT: entries in the array
    std::uint32_t gptEntryBytes = 128;
    // MBR: the extended container, when there is one: its slot (0-3) and
    // type (0x05, 0x0F, 0x85). Rendering places it from the logical
    // partitions; a layout read gives it as found.
    int extendedSlot = -1;
    std::uint8_t extendedType = 0x0F;
    std::uint64_t extendedFirst = 0, extendedSectors = 0;
    std::vector<DiskPartition> partitions;  // in order of their first sector
};

// Reads and judges the table of a disk of `diskSectors` 512-byte sectors.
// False with the reason (naming the partition or structure) when there is
// no table, or the table is damaged or contradicts itself: a bad GPT
// header or array checksum (where the backup copy is also bad), partitions
// that overlap, lie outside the disk or the GPT's usable area, a logical
// partition outside its container, an EBR chain that loops.
bool ReadDiskLayout(const SectorReader& read, std::uint64_t diskSectors, DiskLayout* out, std::string* why);

// One write of table sectors: `bytes` (a multiple of 512) at `lba`.
struct SectorWrite {
    std::uint64_t lba = 0;
    std::vector<std::uint8_t> bytes;
};

// The sectors that hold `layout` on its disk: for GPT the protective MBR,
// the primary header and array, the backup array and header (checksums
// made); for MBR the MBR (boot code, signature, slots) and an EBR for each
// logical partition, kLogicalGap sectors before it, the extended container
// running from the first logical partition's EBR to the last one's end.
// False with the reason when the layout cannot be written as it is
// (partitions overlapping, outside the disk or the usable area, a logical
// partition with no room for its EBR, more than four primary slots).
bool RenderDiskLayout(const DiskLayout& layout, std::vector<SectorWrite>* writes, std::string* why);

// The sectors every table of a disk of `diskSectors` may occupy (the first
// MiB and the last 33 sectors): what is cleared first, so that a disk
// being written never shows a table before it is whole.
std::vector<SectorWrite> TableAreas(std::uint64_t diskSectors);

}  // namespace tav
