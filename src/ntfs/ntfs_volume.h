// An opened NTFS volume: its device, geometry, $MFT record 0, the record
// cache and the list of loaded records.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/sector_device.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fixups.h"
#include "ntfs/mft_record.h"
#include "ntfs/runlist.h"

namespace tav {

enum class NtfsStatus {
    kOk,
    kNotNtfs,      // no NTFS boot sector
    kUnsupported,  // NTFS in a form Tavolin does not handle (record size, $MFT layout)
    kReadFailed,   // the device refused a read
    kDamaged,      // a structure in use does not hold together
};

// 2048 records of 1024 bytes: one group of consecutive records.
struct MftRecordCache {
    static constexpr std::uint32_t kRecords = 2048;
    std::unique_ptr<std::uint8_t[]> data;  // kRecords * 1024 bytes
    std::uint64_t group = ~0ull;           // first record number held, or none
    std::bitset<kRecords> fixed;           // fix-ups applied to the slot
    std::bitset<kRecords> torn;            // the slot's fix-ups found a torn write
    std::bitset<kRecords> dirty;           // changed in memory, not yet written back
    std::uint32_t fills = 0;               // group reads made (for tests and benchmarks)
};

struct NtfsVolume {
    SectorDevice device;
    NtfsGeometry geometry;
    std::uint32_t recordSize = 0;
    std::vector<std::uint8_t> recordZero;  // $MFT's own record, fix-ups applied
    std::vector<DataRun> mftRuns;          // runs of $MFT's unnamed $DATA
    std::uint64_t mftDataSize = 0;
    std::vector<MftRecord> records;
    MftRecordCache cache;
    std::string errorText;  // what the last failing call found
};

// Opens the volume bound to `letter` (InitDisk). 0 or the device code.
std::uint32_t OpenVolume(NtfsVolume& v, char16_t letter, bool readOnly);

// Reads `length` bytes at byte `offset` of the volume through the device.
bool ReadVolumeBytes(NtfsVolume& v, std::uint64_t offset, std::uint32_t length, void* buffer);

// Checks the boot sector and loads record 0 with its $DATA runs.
NtfsStatus LoadMftRecordZero(NtfsVolume& v);

// Number of records $MFT's data holds.
std::uint64_t MftRecordCount(const NtfsVolume& v);

// Record `number` through the cache, valid until the next call that
// refills the cache; nullptr when its group cannot be read. With
// `applyFixups`, `torn` tells whether its blocks carried the sequence number.
const std::uint8_t* ReadRecord(NtfsVolume& v, std::uint64_t number, bool applyFixups, bool* torn = nullptr);

// Notes that cached record `number` was changed in memory.
void MarkRecordDirty(NtfsVolume& v, std::uint64_t number);

// Writes the cached group back to $MFT (records in on-disk form) when any of
// its records changed. ReadRecord does this itself before it loads another
// group. False when a write failed.
bool FlushRecordCache(NtfsVolume& v);

// Writes `length` bytes at byte `offset` of the volume through the device.
bool WriteVolumeBytes(NtfsVolume& v, std::uint64_t offset, std::uint32_t length, const void* buffer);

// Record `number` read on its own into `buffer` (one record), fix-ups applied.
bool ReadRecordDirect(NtfsVolume& v, std::uint64_t number, std::uint8_t* buffer);

// `count` clusters of the attribute from `vcn` into `buffer`, zeros for
// sparse ranges. False when a cluster is not mapped or cannot be read.
bool ReadAttributeClusters(NtfsVolume& v, const std::uint8_t* attr, std::uint64_t vcn, std::uint64_t count,
                           std::uint8_t* buffer);

struct RecordListOptions {
    bool nonResidentOnly = true;
    bool skipUnused = true;  // leave out records whose in-use flag is clear
    std::uint64_t limit = 0;  // 0: every record
};

// Loads record 0 and then the records of the volume into v.records, and the
// 512-byte sectors their non-resident attributes allocate (record 8 aside).
NtfsStatus LoadRecordList(NtfsVolume& v, std::uint64_t* sectorsNeeded, const RecordListOptions& options);

// Follows the $ATTRIBUTE_LIST attributes reachable from record `number` and
// appends them to `into`. False when a record or list cannot be read.
bool CollectAttributeLists(NtfsVolume& v, std::uint64_t number, MftRecord& into);

}  // namespace tav
