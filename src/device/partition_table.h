// Partition tables: the MBR with its chain of logical partitions, the GPT,
// and the one change ever made to a table: the active partition.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/sector_device.h"
#include "platform/disks.h"

namespace tav {

// An MBR entry of an extended container, which holds the chain of logical
// partitions: 0x0F (as Windows writes it), 0x05 (CHS-addressed, as older
// Windows and most Linux tools write it) and 0x85 (Linux's own).
bool IsExtendedType(std::uint8_t type);

enum PartitionKind : std::uint8_t { kPrimary = 0, kLogical = 1, kGpt = 3 };

struct PartitionEntry {
    std::array<std::uint8_t, 88> entry{};  // the raw MBR/EBR entry (16 bytes) or GPT entry (88)
    std::uint64_t tableLba = 0;            // the EBR a logical entry was found in; 0 otherwise
    std::uint8_t kind = kPrimary;
    int slot = -1;                          // the MBR slot (0-3) of a primary entry

    std::uint8_t Type() const { return entry[4]; }
    bool Active() const { return entry[0] == 0x80; }
    std::uint32_t StartLba() const;  // MBR/EBR: as stored (EBR-relative for a logical entry)
    std::uint32_t SectorCount() const;
    std::uint64_t AbsoluteStart() const;  // MBR/EBR: tableLba + StartLba; GPT: first LBA
    std::uint64_t FirstLba() const;       // GPT
    std::uint64_t LastLba() const;        // GPT
    std::string GptName() const;          // GPT: the first 16 characters of the name, as UTF-8
};

// Result codes.
enum TableCode : int {
    kTableOk = 0,
    kTableNotOpen = 2,
    kTableReadFailed = 3,
    kTableShortRead = 4,
    kTableEbrFailed = 5,      // an EBR cannot be read, or the chain loops or runs off the disk
    kTableBadSlot = 6,        // not one of the four slots, or a slot that cannot be active
    kTableLockFailed = 8,
    kTableNoSignature = 9,    // no 0x55AA: not an MBR (nothing is ever written to such a disk)
    kTableOutsideDisk = 10,   // an entry reaches past the end of the disk
    kTableShortWrite = 15,
    kTableGpt = 17,
    kTableAllocFailed = 18,
    kTableNoGptSignature = 19,
    kTableGptInvalid = 20,    // a GPT header with an impossible entry count, size or place
};

// Reads `count` 512-byte sectors from `lba`; false on failure.
using SectorReader = std::function<bool(std::uint64_t lba, std::uint32_t count, std::uint8_t* out)>;

// The table of a disk of `diskSectors` 512-byte sectors, read through
// `read`: the parser behind ReadPartitionTable, usable on any source.
int ParsePartitionTable(const SectorReader& read, std::uint64_t diskSectors, std::vector<PartitionEntry>& out);

int ReadPartitionTable(SectorDevice& device, std::vector<PartitionEntry>& out);
// The disk's entries whatever its style: the MBR's primary and logical
// partitions, or the GPT's entries (`gpt` tells which). kTableOk or a failure.
int ReadDiskPartitions(SectorDevice& device, std::vector<PartitionEntry>& out, bool* gpt);

// A partition device with the disk it lies on and that disk's entries.
struct PartitionOnDisk {
    platform::PartitionOwner owner;
    std::vector<PartitionEntry> table;
    bool gpt = false;
};
// False with the reason when `partition` is no partition of a disk whose
// table can be read.
bool ReadPartitionOnDisk(const std::string& partition, PartitionOnDisk* out, std::string* why);
// Appends the primary slots (all but an extended container), keeps the
// extended entry in the device and, when `activate` is 0-3, sets that
// slot's boot indicator and clears the others in `mbr`.
int ParseMbr(SectorDevice& device, std::uint8_t* mbr, std::vector<PartitionEntry>& out, int activate);
int ReadLogicalPartitions(SectorDevice& device, std::uint64_t extendedStart, std::vector<PartitionEntry>& out);
int ReadGptEntries(SectorDevice& device, std::vector<PartitionEntry>& out);

// Marks MBR slot `slot` active and every other slot inactive; nothing else
// of the disk changes, and nothing is written to a GPT disk or a disk
// without an MBR signature.
int WriteActiveFlag(SectorDevice& device, int slot);

// Marks the partition at `partitionPath` (a partition block device) active
// on its MBR disk. 0 written; -1 cannot open; -2 no partition information;
// -3 its disk is unknown; -4 no table entry starts there; -5 a logical or
// GPT partition, which cannot be active; otherwise the write's code.
int SetActivePartition(const std::string& partitionPath);

}  // namespace tav
