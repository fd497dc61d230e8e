#include "engine/partition_writer.h"

#include <algorithm>
#include <cstring>

#include "ntfs/cluster_bitmap.h"
#include "engine/free_extents.h"
#include "engine/image_rules.h"
#include "engine/space_needed.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/record_edit.h"
#include "ntfs/volume_state.h"
#include "platform/device_io.h"
#include "platform/file.h"

namespace tav {
namespace {

constexpr std::uint64_t kLogFileRecord = 2;
constexpr std::uint64_t kGatherBytes = 4u << 20;
constexpr std::uint64_t kGatherBelow = 256u << 10;  // pieces from this size on are written directly
constexpr std::uint64_t kWriteBackStretch = 32u << 20;

struct Writer {
    TransferRun& e;
    NtfsVolume dst;
    bool locked = false;

    std::uint64_t clusterBytes = 0;
    std::uint64_t clusters = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t recordCount = 0;
    std::uint64_t mftClusters = 0;

    // The destination's own records that stay: 0 ($MFT, changed), 6, 7, 8.
    std::vector<std::uint8_t> kept[4];  // memory form
    std::vector<DataRun> bitmapRuns, bootRuns, mftBitmapRuns;
    std::uint64_t mftBitmapBytes = 0;
    std::vector<std::uint8_t> mftInUse;

    ClusterBitmap bitmap;
    FreeSpace free;
    std::vector<DataRun> mftRuns;  // where the copied $MFT goes

    std::uint64_t mftBytesSeen = 0;
    bool mftPlaced = false;
    // $Volume's flags as the source has them; the copy is marked dirty
    // until it is finished.
    bool volumeMarked = false;
    std::uint16_t sourceVolumeFlags = 0;
    // The source's $Boot, laid down as the destination's boot code at the end.
    std::vector<std::uint8_t> bootCode;

    bool haveAttr = false;
    std::uint64_t attrRecord = 0;
    std::uint16_t attrId = 0;
    std::vector<DataRun> runs;
    std::uint64_t extentLcn = 0, extentLeft = 0, runLeft = 0;
    std::uint64_t lastRecord = ~0ull;

    // A restore judges every run of its image against the file record that
    // lists it before the run's data is written; the records come from the
    // copied $MFT, and those the writer puts its own in place of (0, 6, 7)
    // as the image held them.
    std::unique_ptr<ImageRules> rules;
    std::uint64_t runsJudged = 0;
    std::vector<std::uint8_t> imageRecords[3];  // 0, 6, 7 as the image holds them
    std::uint32_t imageRecordFilled[3] = {};

    // Small runs placed one after the other are written as one request.
    AlignedBytes gather = MakeAlignedBytes(kGatherBytes);
    std::uint64_t gatherStart = 0;
    std::uint64_t gatherLength = 0;

    // The stretch of the destination written since writing back was last
    // started (see DataWritten).
    std::uint64_t dirtyFrom = ~0ull, dirtyTo = 0, dirtyBytes = 0;

    explicit Writer(TransferRun& engine) : e(engine) {}
};

const std::uint64_t kKeptRecords[4] = {0, 6, 7, 8};

bool Fail(Writer& w, std::int32_t code, const std::string& detail) {
    FailTransfer(w.e, code, detail);
    return false;
}

std::vector<DataRun> RunsOf(const std::vector<std::uint8_t>& record, std::uint32_t type) {
    std::vector<DataRun> runs;
    const std::uint8_t* a = FindAttribute(record.data(), ntfs::kRecordSize, type);
    if (a != nullptr) DecodeRuns(a, runs);
    return runs;
}

void Mark(ClusterBitmap& taken, const std::vector<DataRun>& runs) {
    for (const DataRun& r : runs)
        if (!r.sparse) MarkClustersUsed(taken, r.lcn, r.length);
}

std::uint64_t RunClusters(const std::vector<DataRun>& runs) {
    std::uint64_t n = 0;
    for (const DataRun& r : runs) n += r.length;
    return n;
}

// True when every run lies inside the destination volume (a sparse one
// no longer than it), so that no cluster number or length from a record
// leads past its end.
bool InsideVolume(const Writer& w, const std::vector<DataRun>& runs) {
    for (const DataRun& r : runs)
        if (r.length > w.clusters || (!r.sparse && r.lcn > w.clusters - r.length)) return false;
    return true;
}

// Reads or writes `size` bytes at byte `offset` of the attribute whose
// clusters `runs` give, in pieces of at most 1 GiB. False, touching
// nothing, when a run lies outside the volume.
template <typename Io>
bool ThroughRuns(Writer& w, const std::vector<DataRun>& runs, std::uint64_t offset, std::uint8_t* bytes,
                 std::uint64_t size, Io io) {
    if (!InsideVolume(w, runs) || size > UINT64_MAX - offset) return false;
    std::uint64_t runStart = 0;
    for (const DataRun& r : runs) {
        const std::uint64_t runBytes = r.length * w.clusterBytes;
        const std::uint64_t from = std::max(offset, runStart);
        const std::uint64_t to = std::min(offset + size, runStart + runBytes);
        for (std::uint64_t at = from; at < to;) {
            const std::uint64_t n = std::min<std::uint64_t>(to - at, 1u << 30);
            if (!r.sparse && !io(r.lcn * w.clusterBytes + (at - runStart), static_cast<std::uint32_t>(n), bytes + (at - offset)))
                return false;
            at += n;
        }
        runStart += runBytes;
    }
    return runStart >= offset + size;
}

bool WriteThroughRuns(Writer& w, const std::vector<DataRun>& runs, std::uint64_t offset, const std::uint8_t* bytes,
                      std::uint64_t size) {
    return ThroughRuns(w, runs, offset, const_cast<std::uint8_t*>(bytes), size,
                       [&](std::uint64_t at, std::uint32_t n, std::uint8_t* p) { return WriteVolumeBytes(w.dst, at, n, p); });
}

bool ReadThroughRuns(Writer& w, const std::vector<DataRun>& runs, std::uint64_t offset, std::uint8_t* bytes,
                     std::uint64_t size) {
    return ThroughRuns(w, runs, offset, bytes, size,
                       [&](std::uint64_t at, std::uint32_t n, std::uint8_t* p) { return ReadVolumeBytes(w.dst, at, n, p); });
}

// Opens, locks and reads the destination; nothing is written.
bool OpenDestination(Writer& w) {
    const std::uint32_t code = w.dst.device.InitDiskPath(w.e.destinationPath, false);
    if (code != 0) {
        Log().Less("in write thread init disk error=%d", static_cast<int>(code));
        return Fail(w, static_cast<std::int32_t>(code), "the destination volume " + w.e.destinationPath +
                                                            " cannot be opened: " +
                                                            std::strerror(static_cast<int>(platform::LastError())));
    }
    const std::uint32_t lock = w.dst.device.LockVolume();
    if (lock != 0) {
        Log().Less("in write thread lock disk error=%d", static_cast<int>(lock));
        return Fail(w, static_cast<std::int32_t>(lock),
                    "the destination cannot be locked for exclusive use (is it mounted or in use?)");
    }
    w.locked = true;
    // Data goes from the slots to the medium without passing through the
    // cache; the destination's metadata keeps going through it.
    w.dst.device.EnableDirectTransfers();
    std::uint64_t sectors = 0;
    if (LoadRecordList(w.dst, &sectors, RecordListOptions{false, false, 24}) != NtfsStatus::kOk)
        return Fail(w, kEngineDestinationInvalid, "destination: " + w.dst.errorText);
    const NtfsGeometry& g = w.dst.geometry;
    w.clusterBytes = ClusterBytes(g);
    w.clusters = g.totalSectors / g.sectorsPerCluster;
    w.mftLcn = g.mftLcn;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* r = ReadRecord(w.dst, kKeptRecords[i], true);
        if (r == nullptr || Le32(r) != ntfs::kFileSignature)
            return Fail(w, kEngineDestinationInvalid,
                        "destination: system file record " + std::to_string(kKeptRecords[i]) + " cannot be read");
        w.kept[i].assign(r, r + ntfs::kRecordSize);
    }
    w.bitmapRuns = RunsOf(w.kept[1], ntfs::kAttrTypeData);
    w.bootRuns = RunsOf(w.kept[2], ntfs::kAttrTypeData);
    const std::uint8_t* mftBitmap = FindAttribute(w.kept[0].data(), ntfs::kRecordSize, ntfs::kAttrTypeBitmap);
    if (w.bitmapRuns.empty() || mftBitmap == nullptr || !IsNonResident(mftBitmap))
        return Fail(w, kEngineDestinationInvalid, "destination: $Bitmap or $MFT's record bitmap has an unexpected form");
    w.mftBitmapRuns = RunsOf(w.kept[0], ntfs::kAttrTypeBitmap);
    return true;
}

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// Places the copied $MFT: from the destination's own $MFT position on as far
// as the clusters there are free, the rest wherever there is room. Its
// first run holds at least the first 16 records, where the system files
// and the mirror's source lie.
bool PlaceMft(Writer& w, FreeExtentList& free) {
    const std::uint64_t firstMin = std::min(w.mftClusters, (16 * ntfs::kRecordSize + w.clusterBytes - 1) / w.clusterBytes);
    std::uint64_t start = 0, got = 0;
    const std::uint64_t atZone = std::min(FreeRunAt(free, w.mftLcn), w.mftClusters);
    if (atZone >= firstMin) {
        TakeRange(free, w.mftLcn, atZone);
        AppendRun(w.mftRuns, w.mftLcn, atZone, false);
    } else if (AllocateExtent(free, w.mftClusters, &start, &got) && got >= firstMin) {
        AppendRun(w.mftRuns, start, got, false);
    } else {
        return Fail(w, kEngineDestTooSmall,
                    "the destination has no " + Bytes(firstMin * w.clusterBytes) +
                        " of contiguous free space for the first records of the source's $MFT");
    }
    for (std::uint64_t placed = RunClusters(w.mftRuns); placed < w.mftClusters; placed += got) {
        if (!AllocateExtent(free, w.mftClusters - placed, &start, &got))
            return Fail(w, kEngineDestTooSmall, "the destination has no room left for the source's $MFT");
        AppendRun(w.mftRuns, start, got, false);
    }
    return true;
}

// With the source's record count known: the checks that decide whether the
// copy can go ahead, where the $MFT goes, the free space, and the
// destination's new $MFT record. Still nothing is written.
bool PlanPlacement(Writer& w) {
    TransferRun& e = w.e;
    const std::uint32_t sourceCluster = e.sourceClusterBytes.load();
    if (sourceCluster != w.clusterBytes)
        return Fail(w, kEngineClusterMismatch,
                    "the destination's cluster size (" + std::to_string(w.clusterBytes) +
                        " bytes) differs from the source's (" + std::to_string(sourceCluster) + " bytes)");
    w.recordCount = e.mftRecordCount.load();
    if (w.recordCount < 24) return Fail(w, kEngineBadImageStart, "the source's $MFT is too small");
    if (w.recordCount > w.clusters * w.clusterBytes / ntfs::kRecordSize)
        return Fail(w, kEngineDestTooSmall, "the source's $MFT (" + std::to_string(w.recordCount) +
                                                " records) is larger than the whole destination");
    w.mftClusters = (w.recordCount * ntfs::kRecordSize + w.clusterBytes - 1) / w.clusterBytes;

    // What stays of the destination whatever is copied: its boot sectors,
    // its cluster bitmap and, when large enough, $MFT's record bitmap.
    ClusterBitmap taken = MakeClusterBitmap(w.clusters, 0);
    Mark(taken, w.bootRuns);
    Mark(taken, w.bitmapRuns);
    w.mftBitmapBytes = (w.recordCount + 63) / 64 * 8;
    std::uint64_t mftBitmapAllocated = RunClusters(w.mftBitmapRuns) * w.clusterBytes;
    const bool keepMftBitmap = mftBitmapAllocated >= w.mftBitmapBytes;
    if (keepMftBitmap) Mark(taken, w.mftBitmapRuns);
    FreeExtentList free = BuildFreeExtents(taken);

    // Exactly what must be placed: the $MFT, its record bitmap when the
    // destination's is too small, and every cluster of data.
    SpaceNeeded space = SpaceToPlace(w.recordCount, e.dataBytes.load(), w.clusterBytes);
    if (keepMftBitmap) space.mftBitmapClusters = 0;
    const std::uint64_t mftBitmapClusters = space.mftBitmapClusters;
    const std::uint64_t needed = space.Total();
    if (free.freeClusters < needed) {
        Log().LessStr("in write thread,disk space is not enough!");
        return Fail(w, kEngineDestTooSmall,
                    "the destination is too small: the source's data and $MFT need " + Bytes(needed * w.clusterBytes) +
                        ", the destination has " + Bytes(free.freeClusters * w.clusterBytes) + " free (" +
                        Bytes((needed - free.freeClusters) * w.clusterBytes) + " short)");
    }
    if (!PlaceMft(w, free)) return false;
    Mark(taken, w.mftRuns);

    // Behind the $MFT a reserve is kept for it to grow into; data goes there
    // only once the rest of the volume is full.
    const std::uint64_t reserveStart = w.mftRuns.back().lcn + w.mftRuns.back().length;
    const std::uint64_t reserveEnd = std::min(w.clusters, reserveStart + w.mftClusters / 10 + 1);
    ClusterBitmap outside = taken;
    MarkClustersUsed(outside, reserveStart, reserveEnd - reserveStart);
    w.free.outside = BuildFreeExtents(outside);
    w.free.reserve = BuildFreeExtents(taken, reserveStart, reserveEnd);

    if (!keepMftBitmap) {
        w.mftBitmapRuns.clear();
        std::uint64_t wanted = mftBitmapClusters, start = 0, got = 0;
        while (wanted > 0) {
            if (!AllocateExtent(w.free, wanted, &start, &got)) return Fail(w, kEngineDestTooSmall, "no room for $MFT's bitmap");
            AppendRun(w.mftBitmapRuns, start, got, false);
            wanted -= got;
        }
        mftBitmapAllocated = mftBitmapClusters * w.clusterBytes;
    }

    // The destination's $MFT record now describes the copied MFT.
    std::uint8_t* r0 = w.kept[0].data();
    const int dataId = AttributeIdOf(r0, ntfs::kRecordSize, ntfs::kAttrTypeData);
    const int bitmapId = AttributeIdOf(r0, ntfs::kRecordSize, ntfs::kAttrTypeBitmap);
    const std::uint64_t mftBytes = w.recordCount * ntfs::kRecordSize;
    if (dataId < 0 || SetAttributeRuns(r0, ntfs::kRecordSize, static_cast<std::uint16_t>(dataId), w.mftRuns) != EditResult::kOk ||
        SetAttributeSizes(r0, ntfs::kRecordSize, ntfs::kAttrTypeData, w.mftClusters * w.clusterBytes, mftBytes, mftBytes,
                          w.mftClusters - 1) != EditResult::kOk ||
        SetAttributeRuns(r0, ntfs::kRecordSize, static_cast<std::uint16_t>(bitmapId), w.mftBitmapRuns) != EditResult::kOk ||
        SetAttributeSizes(r0, ntfs::kRecordSize, ntfs::kAttrTypeBitmap, mftBitmapAllocated, w.mftBitmapBytes,
                          w.mftBitmapBytes, mftBitmapAllocated / w.clusterBytes - 1) != EditResult::kOk)
        return Fail(w, kEngineRunListFull,
                    "the destination's free space is split into more pieces than the copied $MFT's record can list (" +
                        std::to_string(w.mftRuns.size()) + " runs)");

    // The clusters that stay in use whatever is copied.
    w.bitmap = MakeClusterBitmap(w.clusters, 0);
    for (const auto* runs : {&w.bootRuns, &w.bitmapRuns, &w.mftBitmapRuns, &w.mftRuns}) Mark(w.bitmap, *runs);
    w.mftInUse.assign(w.mftBitmapBytes, 0);
    return true;
}

// Sets the dirty flag in the copy of $Volume's record when this chunk of
// the $MFT holds it: from its first write until Finish, the copy says it is
// not to be trusted, so an interrupted copy shows as such to every tool.
void MarkVolumeDirty(Writer& w, std::uint8_t* data, std::uint64_t pos, std::uint64_t keep) {
    const std::uint64_t at = ntfs::kVolumeRecordNumber * ntfs::kRecordSize;
    if (w.volumeMarked || at < pos || at + ntfs::kRecordSize > pos + keep) return;
    std::uint8_t* record = data + (at - pos);
    std::vector<std::uint8_t> memory(record, record + ntfs::kRecordSize);
    if (ApplyFixups(memory.data(), ntfs::kRecordSize) != FixupResult::kOk ||
        !GetVolumeFlags(memory.data(), ntfs::kRecordSize, &w.sourceVolumeFlags)) {
        Log().LessStr("the copied $Volume record has no flags to mark");
        return;
    }
    SetVolumeFlags(memory.data(), ntfs::kRecordSize, w.sourceVolumeFlags | ntfs::kVolumeIsDirty);
    PrepareFixups(memory.data(), ntfs::kRecordSize);
    std::memcpy(record, memory.data(), ntfs::kRecordSize);
    w.volumeMarked = true;
}

void UseCopiedMft(Writer& w);

const std::uint64_t kJudgedRecords[3] = {0, 6, 7};

// Keeps the image's own records 0, 6 and 7 as this chunk of its $MFT (at
// byte `pos` of it) holds them, before the destination's take their place.
void KeepImageRecords(Writer& w, const std::uint8_t* data, std::uint64_t pos, std::uint64_t length) {
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t at = kJudgedRecords[i] * ntfs::kRecordSize;
        const std::uint64_t from = std::max(pos, at), to = std::min(pos + length, at + ntfs::kRecordSize);
        if (from >= to || w.imageRecordFilled[i] == ntfs::kRecordSize) continue;
        w.imageRecords[i].resize(ntfs::kRecordSize);
        std::memcpy(w.imageRecords[i].data() + (from - at), data + (from - pos), to - from);
        w.imageRecordFilled[i] += static_cast<std::uint32_t>(to - from);
        if (w.imageRecordFilled[i] == ntfs::kRecordSize &&
            (Le32(w.imageRecords[i].data()) != ntfs::kFileSignature ||
             ApplyFixups(w.imageRecords[i].data(), ntfs::kRecordSize) != FixupResult::kOk))
            w.imageRecords[i].clear();
    }
}

// File record `n` of the image being restored, as the image holds it.
const std::uint8_t* ImageRecord(Writer& w, std::uint64_t n) {
    for (int i = 0; i < 3; ++i)
        if (n == kJudgedRecords[i])
            return w.imageRecordFilled[i] == ntfs::kRecordSize && !w.imageRecords[i].empty() ? w.imageRecords[i].data()
                                                                                           : nullptr;
    if (!w.mftPlaced || n >= w.recordCount) return nullptr;
    bool torn = false;
    const std::uint8_t* r = ReadRecord(w.dst, n, true, &torn);
    return r != nullptr && !torn && Le32(r) == ntfs::kFileSignature ? r : nullptr;
}

// The run that starts in `slot`, judged before any of its data is written.
bool JudgeSlot(Writer& w, const ExtentSlot& slot) {
    if (!w.rules || slot.offsetInRun != 0) return true;
    if (slot.mftRecord != ntfs::kMftRecordNumber && !w.mftPlaced) UseCopiedMft(w);
    ImageExtentRecord r;
    r.mftRecord = slot.mftRecord;
    r.runBytes = slot.runBytes;
    r.sequence = ++w.runsJudged;
    r.dataBytes = slot.chunkBytes;
    r.runIndex = slot.runIndex;
    r.attributeId = slot.attributeId;
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(slot.buffer.get());
    const RecordSource source = [&w](std::uint64_t n) { return ImageRecord(w, n); };
    if (!w.rules->TakeRecord(r) || !w.rules->JudgeRun(r, source, slot.chunkBytes != 0 ? data : nullptr, slot.chunkBytes))
        return Fail(w, kEngineBadImageStart, "the image breaks its rules: " + w.rules->Problem());
    // The $MFT the image carries is the one the restore was told of.
    if (slot.mftRecord != ntfs::kMftRecordNumber && w.rules->MftRecordCount() != w.recordCount)
        return Fail(w, kEngineBadImageStart, "the image's $MFT holds " + std::to_string(w.rules->MftRecordCount()) +
                                                 " records, its header says " + std::to_string(w.recordCount));
    return true;
}

// Writes one chunk of the source's $MFT into the zone, with the
// destination's records 0, 6, 7 and 8 in place of the source's.
bool WriteMftChunk(Writer& w, ExtentSlot& slot) {
    if (slot.chunkBytes == 0) return Fail(w, kEngineBadImageStart, "the source's $MFT has a sparse run");
    const std::uint64_t limit = w.recordCount * ntfs::kRecordSize;
    const std::uint64_t pos = w.mftBytesSeen;
    w.mftBytesSeen += slot.chunkBytes;
    w.e.doneBytes += slot.chunkBytes;
    if (pos >= limit) return true;  // allocated beyond the last record: nothing to keep
    const std::uint64_t keep = std::min<std::uint64_t>(slot.chunkBytes, limit - pos);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(slot.buffer.get());
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> disk = w.kept[i];
        PrepareFixups(disk.data(), ntfs::kRecordSize);
        const std::uint64_t from = std::max(pos, kKeptRecords[i] * ntfs::kRecordSize);
        const std::uint64_t to = std::min(pos + keep, (kKeptRecords[i] + 1) * ntfs::kRecordSize);
        if (from < to) std::memcpy(data + (from - pos), disk.data() + (from - kKeptRecords[i] * ntfs::kRecordSize), to - from);
    }
    MarkVolumeDirty(w, data, pos, keep);
    for (std::uint64_t r = (pos + ntfs::kRecordSize - 1) / ntfs::kRecordSize; r * ntfs::kRecordSize + 0x18 <= pos + keep; ++r) {
        const std::uint8_t* rec = data + (r * ntfs::kRecordSize - pos);
        if (Le32(rec) == ntfs::kFileSignature && (Le16(rec + ntfs::kRecFlags) & ntfs::kRecordInUse))
            w.mftInUse[r >> 3] |= static_cast<std::uint8_t>(1u << (r & 7));
    }
    if (!WriteThroughRuns(w, w.mftRuns, pos, data, keep)) {
        Log().Less("WritePointData write mftNo :0x%x fail ,len=%d ,write=%d", 0u, static_cast<int>(keep), 0);
        return Fail(w, kEngineWriteFailed, "a write to the destination failed (the $MFT, at its byte " +
                                               std::to_string(pos) + ")");
    }
    return true;
}

// From here on records are read from, and changed in, the copied MFT.
void UseCopiedMft(Writer& w) {
    w.dst.mftRuns = w.mftRuns;
    w.dst.mftDataSize = w.recordCount * ntfs::kRecordSize;
    w.dst.cache.group = ~0ull;
    w.dst.cache.dirty.reset();
    w.mftPlaced = true;
}

// Starts writing back what was written, a stretch at a time, so that the
// relocated data does not pile up in memory until the final flush.
void DataWritten(Writer& w, std::uint64_t offset, std::uint64_t bytes) {
    w.dirtyFrom = std::min(w.dirtyFrom, offset);
    w.dirtyTo = std::max(w.dirtyTo, offset + bytes);
    w.dirtyBytes += bytes;
    if (w.dirtyBytes < kWriteBackStretch) return;
    platform::StartWriteBack(w.dst.device.Handle(), w.dirtyFrom, w.dirtyTo - w.dirtyFrom);
    w.dirtyFrom = ~0ull;
    w.dirtyTo = 0;
    w.dirtyBytes = 0;
}

bool FlushGathered(Writer& w) {
    if (w.gatherLength == 0) return true;
    const bool ok = WriteVolumeBytes(w.dst, w.gatherStart, static_cast<std::uint32_t>(w.gatherLength), w.gather.get());
    DataWritten(w, w.gatherStart, w.gatherLength);
    w.gatherLength = 0;
    return ok;
}

// Writes `bytes` at byte `offset` of the destination, gathering small
// pieces that continue one another.
bool WriteData(Writer& w, std::uint64_t offset, const std::uint8_t* data, std::uint64_t bytes) {
    if (w.gatherLength != 0 && offset == w.gatherStart + w.gatherLength && w.gatherLength + bytes <= kGatherBytes) {
        std::memcpy(w.gather.get() + w.gatherLength, data, bytes);
        w.gatherLength += bytes;
        return true;
    }
    if (!FlushGathered(w)) return false;
    if (bytes >= kGatherBelow) {
        const bool ok = WriteVolumeBytes(w.dst, offset, static_cast<std::uint32_t>(bytes), data);
        DataWritten(w, offset, bytes);
        return ok;
    }
    std::memcpy(w.gather.get(), data, bytes);
    w.gatherStart = offset;
    w.gatherLength = bytes;
    return true;
}

// Puts the relocated runs of the attribute just finished into its record.
bool CommitAttribute(Writer& w) {
    if (!w.haveAttr) return true;
    w.haveAttr = false;
    std::uint8_t* rec = const_cast<std::uint8_t*>(ReadRecord(w.dst, w.attrRecord, true));
    if (rec == nullptr)
        return Fail(w, kEngineWriteFailed, "a write to the destination failed, or a read back of it (the file records near " +
                                               std::to_string(w.attrRecord) + ")");
    switch (SetAttributeRuns(rec, ntfs::kRecordSize, w.attrId, w.runs)) {
        case EditResult::kOk:
            MarkRecordDirty(w.dst, w.attrRecord);
            return true;
        case EditResult::kResident:
            Log().Less("ChangeFileAttr fail , fileMftNo:0x%x , attrNumber\xEF\xBC\x9A" "0x%x , len:0x%x",
                       static_cast<std::uint32_t>(w.attrRecord), static_cast<std::uint32_t>(w.attrRecord >> 32),
                       static_cast<std::uint32_t>(w.attrId));
            return Fail(w, kEngineBadImageStart, "file record " + std::to_string(w.attrRecord) +
                                                     ": the attribute to relocate is resident in the copy");
        case EditResult::kNoRoom:
            return Fail(w, kEngineRunListFull, "the relocated run list of file record " + std::to_string(w.attrRecord) +
                                                   " does not fit its 1024-byte record");
        default:
            return Fail(w, kEngineBadImageStart, "file record " + std::to_string(w.attrRecord) +
                                                     " does not hold the attribute the stream names");
    }
}

// $Boot's data is boot code for the destination's own boot sectors, never
// data to relocate.
bool TakeBootCode(Writer& w, ExtentSlot& slot) {
    if (!w.mftPlaced) UseCopiedMft(w);
    if (!CommitAttribute(w)) return false;
    constexpr std::size_t kMostBootBytes = 64u << 10;
    if (slot.chunkBytes != 0 && w.bootCode.size() < kMostBootBytes) {
        const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(slot.buffer.get());
        w.bootCode.insert(w.bootCode.end(), data, data + std::min<std::size_t>(slot.chunkBytes, kMostBootBytes - w.bootCode.size()));
    }
    w.e.doneBytes += slot.chunkBytes;
    return true;
}

bool RelocateSlot(Writer& w, ExtentSlot& slot) {
    TransferRun& e = w.e;
    if (!w.mftPlaced) UseCopiedMft(w);
    if (!w.haveAttr || slot.mftRecord != w.attrRecord || slot.attributeId != w.attrId) {
        if (!CommitAttribute(w)) return false;
        w.haveAttr = true;
        w.attrRecord = slot.mftRecord;
        w.attrId = slot.attributeId;
        w.runs.clear();
    }
    const std::uint64_t runClusters = slot.runBytes / w.clusterBytes;
    if (slot.chunkBytes == 0) {
        AppendRun(w.runs, 0, runClusters, true);
        return true;
    }
    if (slot.offsetInRun == 0) {
        w.runLeft = runClusters;
        w.extentLeft = 0;
    }
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(slot.buffer.get());
    // The copy's journal starts empty: the source's would describe the
    // source's clusters.
    if (slot.mftRecord == kLogFileRecord) std::memset(data, 0xFF, slot.chunkBytes);
    std::uint64_t left = slot.chunkBytes;
    while (left > 0) {
        if (w.extentLeft == 0) {
            std::uint64_t start = 0, got = 0;
            if (w.runLeft == 0 || !AllocateExtent(w.free, w.runLeft, &start, &got))
                return Fail(w, kEngineDestTooSmall, "the destination has no free clusters left");
            MarkClustersUsed(w.bitmap, start, got);
            AppendRun(w.runs, start, got, false);
            w.extentLcn = start;
            w.extentLeft = got;
            w.runLeft -= got;
        }
        const std::uint64_t bytes = std::min(left, w.extentLeft * w.clusterBytes);
        if (!WriteData(w, w.extentLcn * w.clusterBytes, data, bytes)) {
            Log().Less("WritePointData write mftNo :0x%x fail ,len=%d ,write=%d",
                       static_cast<std::uint32_t>(slot.mftRecord), static_cast<int>(left), 0);
            return Fail(w, kEngineWriteFailed, "a write to the destination failed (file record " +
                                                   std::to_string(slot.mftRecord) + ", byte " +
                                                   std::to_string(w.extentLcn * w.clusterBytes) + ")");
        }
        e.doneBytes += bytes;
        data += bytes;
        left -= bytes;
        w.extentLcn += bytes / w.clusterBytes;
        w.extentLeft -= bytes / w.clusterBytes;
    }
    return true;
}

// The success-only write-backs: records, $MFT's bitmap, the mirror, the
// boot sectors and the cluster bitmap.
bool Finish(Writer& w) {
    if (!w.mftPlaced) UseCopiedMft(w);
    if (w.rules && !w.rules->Finish([&w](std::uint64_t n) { return ImageRecord(w, n); }))
        return Fail(w, kEngineBadImageStart, "the image breaks its rules: " + w.rules->Problem());
    if (!CommitAttribute(w)) return false;
    if (!FlushGathered(w)) return Fail(w, kEngineWriteFailed, "a write to the destination failed (relocated data)");
    // Everything else is in place: $Volume gets the source's flags back
    // (with the records, before the mirror copies them).
    if (w.volumeMarked) {
        std::uint8_t* volume = const_cast<std::uint8_t*>(ReadRecord(w.dst, ntfs::kVolumeRecordNumber, true));
        if (volume == nullptr || !SetVolumeFlags(volume, ntfs::kRecordSize, w.sourceVolumeFlags))
            return Fail(w, kEngineWriteFailed, "a read back of the destination failed ($Volume's record)");
        MarkRecordDirty(w.dst, ntfs::kVolumeRecordNumber);
    }
    if (!FlushRecordCache(w.dst)) return Fail(w, kEngineWriteFailed, "a write to the destination failed (the file records)");

    std::vector<std::uint8_t> mftBitmap(w.mftInUse);
    for (std::uint64_t r : kKeptRecords) mftBitmap[r >> 3] |= static_cast<std::uint8_t>(1u << (r & 7));
    std::uint64_t alloc = 0;
    for (const DataRun& r : w.mftBitmapRuns) alloc += r.length * w.clusterBytes;
    mftBitmap.resize(alloc, 0);
    if (!WriteThroughRuns(w, w.mftBitmapRuns, 0, mftBitmap.data(), alloc))
        return Fail(w, kEngineWriteFailed, "a write to the destination failed ($MFT's bitmap)");

    // The mirror: the first records of the copied $MFT, where the copied
    // $MFTMirr record says its data now lies, and the boot sector agreeing.
    const std::uint8_t* r1 = ReadRecord(w.dst, ntfs::kMirrorRecordNumber, true);
    std::vector<DataRun> mirrorRuns;
    const std::uint8_t* mirrorData = r1 ? FindAttribute(r1, ntfs::kRecordSize, ntfs::kAttrTypeData) : nullptr;
    if (mirrorData == nullptr || !IsNonResident(mirrorData) || DecodeRuns(mirrorData, mirrorRuns) == 0 || mirrorRuns[0].sparse)
        return Fail(w, kEngineBadImageStart, "the copied $MFTMirr record has no data on disk");
    const std::uint64_t mirrorBytes = Le64(mirrorData + ntfs::kAttrRealSize);
    // The mirror holds the first records of the $MFT and lies in the volume.
    if (!InsideVolume(w, mirrorRuns) || mirrorBytes == 0 || mirrorBytes > w.recordCount * ntfs::kRecordSize ||
        mirrorBytes > RunClusters(mirrorRuns) * w.clusterBytes)
        return Fail(w, kEngineBadImageStart, "the copied $MFTMirr record places its data outside the volume");
    std::vector<std::uint8_t> head((mirrorBytes + w.clusterBytes - 1) / w.clusterBytes * w.clusterBytes);
    if (!ReadThroughRuns(w, w.mftRuns, 0, head.data(), head.size()) ||
        !WriteThroughRuns(w, mirrorRuns, 0, head.data(), mirrorBytes))
        return Fail(w, kEngineWriteFailed, "a write to the destination failed (the MFT mirror)");
    std::uint8_t boot[512];
    std::memcpy(boot, w.dst.device.BootSector(), sizeof boot);
    if (w.bootCode.size() >= sizeof boot) {
        // The source's boot code, around the destination's own geometry:
        // sector and cluster size, disk geometry and hidden sectors, the
        // volume's size, where $MFT and $MFTMirr lie, record sizes, serial.
        std::uint8_t own[512];
        std::memcpy(own, boot, sizeof own);
        std::memcpy(boot, w.bootCode.data(), sizeof boot);
        for (auto [from, to] : {std::pair{0x0B, 0x0E}, {0x18, 0x20}, {0x28, 0x50}})
            std::memcpy(boot + from, own + from, static_cast<std::size_t>(to - from));
        // The rest of $Boot: the loader the boot sector starts.
        const std::uint64_t region = std::min<std::uint64_t>(w.bootCode.size(), RunClusters(w.bootRuns) * w.clusterBytes);
        if (region > sizeof boot &&
            !WriteThroughRuns(w, w.bootRuns, sizeof boot, w.bootCode.data() + sizeof boot, region - sizeof boot))
            return Fail(w, kEngineWriteFailed, "a write to the destination failed (the boot code)");
        w.e.bootCodeCopied = true;
    }
    PutLe64(boot + 0x30, w.mftRuns[0].lcn);
    PutLe64(boot + 0x38, mirrorRuns[0].lcn);
    if (w.dst.device.WritePointData(boot, sizeof boot, 0) != sizeof boot)
        return Fail(w, kEngineWriteFailed, "a write to the destination failed (the boot sector)");
    // The backup boot sector sits in the sector after the volume's last.
    std::uint64_t deviceBytes = 0;
    const std::uint64_t backupAt = w.dst.geometry.totalSectors * w.dst.geometry.bytesPerSector;
    if (w.dst.geometry.bytesPerSector == sizeof boot && platform::DeviceSize(w.dst.device.Handle(), &deviceBytes) &&
        deviceBytes >= backupAt + sizeof boot && !WriteVolumeBytes(w.dst, backupAt, sizeof boot, boot))
        return Fail(w, kEngineWriteFailed, "a write to the destination failed (the backup boot sector)");

    std::uint64_t bitmapAlloc = 0;
    for (const DataRun& r : w.bitmapRuns) bitmapAlloc += r.length * w.clusterBytes;
    w.bitmap.bytes.resize(std::max<std::uint64_t>(bitmapAlloc, w.bitmap.bytes.size()), 0);
    // Bits past the last cluster read as in use, as the formatter left them.
    const std::uint8_t* bitmapData = FindAttribute(w.kept[1].data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
    const std::uint64_t bitmapBits = std::min<std::uint64_t>(Le64(bitmapData + ntfs::kAttrRealSize), bitmapAlloc) * 8;
    for (std::uint64_t c = w.clusters; c < bitmapBits; ++c)
        w.bitmap.bytes[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
    if (!WriteThroughRuns(w, w.bitmapRuns, 0, w.bitmap.bytes.data(), bitmapAlloc))
        return Fail(w, kEngineWriteFailed, "a write to the destination failed (the cluster bitmap)");
    if (!platform::SyncDevice(w.dst.device.Handle()))
        return Fail(w, kEngineWriteFailed, "the destination did not confirm its writes");
    return true;
}

bool Run(Writer& w) {
    TransferRun& e = w.e;
    if (!OpenDestination(w)) return false;
    int index = WaitHeadSlot(e, 200);
    if (index < 0) {
        if (e.error.load() != kEngineNoError) return false;
        return Fail(w, kEngineBadImageStart, "the source delivered no data: nothing was written");
    }
    ExtentSlot* slot = &e.ring.slots[static_cast<std::size_t>(index)];
    // The stream starts with $MFT's first run; how many records that run
    // holds is the source's affair (Windows starts a small MFT with 16).
    if (slot->mftRecord != 0 || slot->offsetInRun != 0 || slot->chunkBytes < ntfs::kRecordSize) {
        Log().LessStr("in write thread,mft count is too small!");
        return Fail(w, kEngineBadImageStart, "the stream does not start with the source's $MFT");
    }
    if (!PlanPlacement(w)) return false;
    if (e.kind == TransferKind::kRestore) w.rules = std::make_unique<ImageRules>(e.sourceClusterBytes.load());
    for (;;) {
        if (slot->mftRecord != w.lastRecord) {
            ++e.recordsSeen;
            w.lastRecord = slot->mftRecord;
        }
        const bool mftChunk = slot->mftRecord == ntfs::kMftRecordNumber && !w.mftPlaced;
        if (w.rules && mftChunk && w.mftBytesSeen < w.recordCount * ntfs::kRecordSize)
            KeepImageRecords(w, reinterpret_cast<const std::uint8_t*>(slot->buffer.get()), w.mftBytesSeen,
                             std::min<std::uint64_t>(slot->chunkBytes, w.recordCount * ntfs::kRecordSize - w.mftBytesSeen));
        if (!JudgeSlot(w, *slot)) {
            RetireSlot(e);
            return false;
        }
        const bool ok = mftChunk                                                      ? WriteMftChunk(w, *slot)
                        : slot->mftRecord == ntfs::kBootRecordNumber                 ? TakeBootCode(w, *slot)
                                                                                     : RelocateSlot(w, *slot);
        RetireSlot(e);
        if (!ok || e.error.load() != kEngineNoError) return false;
        index = WaitHeadSlot(e, 200);
        if (index < 0) break;
        slot = &e.ring.slots[static_cast<std::size_t>(index)];
    }
    if (e.error.load() != kEngineNoError) return false;
    return Finish(w);
}

}  // namespace

void WritePartitionThread(TransferRun& e) {
    e.recordsSeen = 0;
    e.recordsTotal = 0;
    e.doneBytes = 0;
    if (!AwaitPeer(e, ThreadRole::kPartitionWriter)) {
        Log().LessStr("in write thead,check read thread have stop");
        CloseRing(e);
        EndWriterThread(e);
        return;
    }
    Writer w(e);
    const bool ok = Run(w);
    if (!ok) StopAndWaitForReader(e);
    CloseRing(e);
    if (w.locked) w.dst.device.UnlockVolume();
    w.dst.device.Close();
    std::int32_t none = kEngineNoError;
    if (ok) e.error.compare_exchange_strong(none, kEngineFinished);
    EndWriterThread(e);
    Log().DebugStr("write partition thead exit!");
}

}  // namespace tav
