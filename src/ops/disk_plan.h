// The plan of a whole-disk copy or restore: where each partition of the
// source disk goes on the destination disk, at what size, and how it is
// carried. A pure function of the source's table, what its partitions
// hold, the destination's size and the options: the disk copy and the disk
// restore execute its plans, and it is tested on tables alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/disk_layout.h"

namespace tav::ops {

// What a source partition holds, as the operation found it.
enum class VolumeKind : std::uint8_t {
    kNtfs,       // NTFS (or a BitLocker volume opened with a key: copied in clear)
    kBitLocker,  // BitLocker without a key: only its sectors can be carried
    kFat,        // FAT12/16/32 (an EFI system partition)
    kReserved,   // the Microsoft reserved partition: nothing but zeros to carry
    kOther,      // any other file system, or none Tavolin knows
};

struct PartitionFacts {
    int number = 0;
    VolumeKind kind = VolumeKind::kOther;
    std::string fileSystem;  // "NTFS", "FAT32", "ext4", "BitLocker", "" when none is found
    std::string label;
    // What it holds (NTFS: its data and $MFT; FAT: its used clusters; the
    // rest: every sector), and the smallest partition it can be carried
    // onto (NTFS: exactly what the relocating copy places; the rest: its
    // own size). A data volume the planner shrinks keeps DiskCopyMargin
    // beyond that.
    std::uint64_t usedBytes = 0;
    std::uint64_t minBytes = 0;
};

// The room an NTFS volume is given beyond what it holds when it shrinks:
// 1/20 of what it holds, at least 64 MiB, so that the copied Windows can
// still start, update and write its logs.
std::uint64_t DiskCopyMargin(std::uint64_t usedBytes);

// How a partition reaches the destination.
enum class Carry : std::uint8_t {
    kNtfsCopy,    // the relocating copy (shrinks or grows it)
    kFatRebuild,  // made anew at its new size, its files copied
    kSectors,     // sector by sector (FAT: its used clusters)
    kZeros,       // the Microsoft reserved partition: written as zeros
};

// A partition's size on the destination: `bytes`, or whatever is left.
struct SizeChoice {
    int number = 0;
    bool rest = false;
    std::uint64_t bytes = 0;
};

struct DiskPlanOptions {
    std::vector<SizeChoice> sizes;
    std::vector<int> skip;
    bool keepIds = false;
};

// The identities a new table takes (random bytes the caller draws: the
// planner itself draws nothing).
struct NewIds {
    Guid disk{};
    std::uint32_t signature = 0;
    std::vector<Guid> partitions;  // one per source partition, in table order
};

struct PlannedPartition {
    DiskPartition source;
    DiskPartition dest;
    PartitionFacts facts;
    Carry carry = Carry::kSectors;
    bool resizes = false;  // shares the room left (an NTFS data volume)
};

struct DiskPlan {
    bool ok = false;
    std::string refusal;          // why not, when !ok
    std::uint64_t shortfall = 0;  // bytes missing, when it does not fit
    DiskLayout layout;            // the destination's table
    std::vector<PlannedPartition> rows;  // in the order of the source's table
    std::vector<int> skipped;
};

// Partitions start on 1 MiB boundaries; the table's kind, the partitions'
// order, types, names, attributes and active flag are the source's.
// Partitions other than NTFS data volumes keep their size (larger with
// --size); NTFS data volumes share what is left in proportion to their
// size on the source, each at least its minBytes. Refused before anything
// is written, with the reason: another logical sector size, a dynamic
// disk or Storage Spaces, a partition that cannot be carried at the size
// asked, a shortfall (naming the bytes and the partitions).
DiskPlan PlanDisk(const DiskLayout& source, std::uint32_t sourceSectorBytes, const std::vector<PartitionFacts>& facts,
                  std::uint64_t destBytes, std::uint32_t destSectorBytes, const DiskPlanOptions& options,
                  const NewIds& ids);

// What the plan's table shows for a kind of partition: "EFI system",
// "Microsoft reserved", "Windows recovery", "basic data", "NTFS/exFAT (07)" …
std::string PartitionTypeName(const DiskLayout& layout, const DiskPartition& p);

// Text read from a volume (a label, a file system's name) as it may be
// shown on a terminal: control characters become "?".
std::string ShownText(const std::string& text);

// Parses "N=SIZE" (SIZE: bytes with an optional K, M, G, T suffix, powers
// of 1024, or "rest"); false when it is no such thing.
bool ParseSizeChoice(const std::string& text, SizeChoice* out);

}  // namespace tav::ops
