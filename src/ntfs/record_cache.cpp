// ReadRecord: file records served from one cached group of 2048.
#include <algorithm>
#include <cstring>

#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

constexpr std::uint64_t kGroupBytes = static_cast<std::uint64_t>(MftRecordCache::kRecords) * ntfs::kRecordSize;

// Calls `io` for each piece of the group's bytes that a $MFT run holds:
// (volume byte offset, length, offset within the group).
template <typename Io>
bool ForEachGroupPiece(NtfsVolume& v, std::uint64_t group, Io io) {
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    const std::uint64_t begin = group * ntfs::kRecordSize;
    const std::uint64_t end = std::min(begin + kGroupBytes, v.mftDataSize);
    for (const DataRun& run : v.mftRuns) {
        const std::uint64_t runBegin = run.vcn * clusterBytes;
        const std::uint64_t runEnd = runBegin + run.length * clusterBytes;
        const std::uint64_t from = std::max(begin, runBegin);
        const std::uint64_t to = std::min(end, runEnd);
        if (from >= to) continue;
        if (!io(run.lcn * clusterBytes + (from - runBegin), static_cast<std::uint32_t>(to - from), from - begin))
            return false;
    }
    return true;
}

// Reads the group that starts at record `group` from $MFT's runs. Parts of
// the group that no run covers (past the end of $MFT) read as zeros.
bool FillGroup(NtfsVolume& v, std::uint64_t group) {
    MftRecordCache& c = v.cache;
    c.group = ~0ull;
    c.fixed.reset();
    c.torn.reset();
    c.dirty.reset();
    // Only the slots of records $MFT holds are ever served or written back.
    const std::uint64_t begin = group * ntfs::kRecordSize;
    std::memset(c.data.get(), 0, v.mftDataSize > begin ? std::min(kGroupBytes, v.mftDataSize - begin) : 0);
    ++c.fills;
    if (!ForEachGroupPiece(v, group, [&](std::uint64_t at, std::uint32_t length, std::uint64_t into) {
            return ReadVolumeBytes(v, at, length, c.data.get() + into);
        }))
        return false;
    c.group = group;
    return true;
}

}  // namespace

const std::uint8_t* ReadRecord(NtfsVolume& v, std::uint64_t number, bool applyFixups, bool* torn) {
    MftRecordCache& c = v.cache;
    if (v.recordSize != ntfs::kRecordSize || number >= MftRecordCount(v)) return nullptr;
    if (!c.data) c.data.reset(new std::uint8_t[kGroupBytes]);  // FillGroup clears what is used
    const std::uint64_t group = number & ~static_cast<std::uint64_t>(MftRecordCache::kRecords - 1);
    if (c.group != group && (!FlushRecordCache(v) || !FillGroup(v, group))) return nullptr;
    const std::uint32_t slot = static_cast<std::uint32_t>(number - group);
    std::uint8_t* record = c.data.get() + static_cast<std::uint64_t>(slot) * ntfs::kRecordSize;
    if (applyFixups && !c.fixed[slot]) {
        // A slot is fixed once; a record never used (all zeros) has no array.
        if (Le32(record) == ntfs::kFileSignature || Le32(record) == ntfs::kBaadSignature)
            c.torn[slot] = ApplyFixups(record, ntfs::kRecordSize) != FixupResult::kOk;
        c.fixed[slot] = true;
    }
    if (torn) *torn = c.torn[slot];
    return record;
}

}  // namespace tav

namespace tav {

void MarkRecordDirty(NtfsVolume& v, std::uint64_t number) {
    MftRecordCache& c = v.cache;
    if (c.group != ~0ull && number >= c.group && number - c.group < MftRecordCache::kRecords)
        c.dirty[static_cast<std::size_t>(number - c.group)] = true;
}

bool FlushRecordCache(NtfsVolume& v) {
    MftRecordCache& c = v.cache;
    if (c.group == ~0ull || c.dirty.none()) return true;
    // The group in on-disk form: every record whose fix-ups were applied
    // gets its sector tails stamped again.
    std::unique_ptr<std::uint8_t[]> disk(new std::uint8_t[kGroupBytes]);
    std::memcpy(disk.get(), c.data.get(), kGroupBytes);
    for (std::uint32_t slot = 0; slot < MftRecordCache::kRecords; ++slot)
        if (c.fixed[slot]) PrepareFixups(disk.get() + static_cast<std::uint64_t>(slot) * ntfs::kRecordSize, ntfs::kRecordSize);
    if (!ForEachGroupPiece(v, c.group, [&](std::uint64_t at, std::uint32_t length, std::uint64_t from) {
            return WriteVolumeBytes(v, at, length, disk.get() + from);
        }))
        return false;
    c.dirty.reset();
    return true;
}

}  // namespace tav
