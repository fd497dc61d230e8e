#include "engine/read_partition_thread.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/engine_error.h"
#include "engine/image_blocks.h"
#include "engine/image_format.h"
#include "engine/read_raw_thread.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "ntfs/mft_walk.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device_io.h"

namespace tav {
namespace {

// Small extents (the data of small files) lie scattered in the order the
// walk takes them, since file systems spread small files over the volume,
// but close together in cluster order. They are asked of the system ahead
// of the walk, in cluster order and merged into long reads, so that the
// walk finds them in memory instead of waiting for one seek each.
void PrefetchSmallExtents(NtfsVolume& volume) {
    constexpr std::uint64_t kMergeGap = 256u << 10;
    constexpr std::uint64_t kMostBytes = 256u << 20;  // what the system's cache is asked to hold at most
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    MftWalk walk(volume.records, volume.geometry);
    Extent x;
    std::uint64_t total = 0;
    while (total < kMostBytes && walk.Next(&x)) {
        if (x.chunkBytes == 0 || x.chunkBytes >= SectorDevice::kDirectMinimum) continue;
        ranges.emplace_back(x.volumeOffset, x.chunkBytes);
        total += x.chunkBytes;
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 0; i < ranges.size();) {
        const std::uint64_t start = ranges[i].first;
        std::uint64_t end = start + ranges[i].second;
        for (++i; i < ranges.size() && ranges[i].first <= end + kMergeGap; ++i)
            end = std::max(end, ranges[i].first + ranges[i].second);
        platform::AdviseWillRead(volume.device.Handle(), start, end - start);
    }
}

// Produces every extent of the loaded volume into the ring.
void Walk(TransferRun& e, NtfsVolume& volume) {
    MftWalk walk(volume.records, volume.geometry);
    Extent x;
    for (;;) {
        if (e.StopRequested()) return StopSeen(e);
        if (!walk.Next(&x)) break;
        const int index = WaitFreeSlot(e);
        if (index < 0) return StopSeen(e);
        ExtentSlot& slot = e.ring.slots[static_cast<std::size_t>(index)];
        slot.mftRecord = x.mftRecord;
        slot.attributeId = x.attributeId;
        slot.runIndex = x.runIndex;
        slot.runBytes = x.runBytes;
        slot.offsetInRun = x.offsetInRun;
        slot.chunkBytes = x.chunkBytes;
        if (x.chunkBytes != 0 && !ReadVolumeBytes(volume, x.volumeOffset, x.chunkBytes, slot.buffer.get())) {
            Log().Debug("ReadPointData read mftNo :0x%x fail ,len=%d ,write=%d",
                        static_cast<std::uint32_t>(x.mftRecord), static_cast<int>(x.chunkBytes), 0);
            // A chunk that cannot be read would leave a hole in the copy: the
            // transfer fails rather than carry on without it.
            FailTransfer(e, kEngineSourceFailed,
                         "cannot read the source at byte " + std::to_string(x.volumeOffset) + " (file record " +
                             std::to_string(x.mftRecord) + ", " + std::to_string(x.chunkBytes) + " bytes)");
            return;
        }
        CommitSlot(e);
    }
    if (walk.Failed()) FailTransfer(e, kEngineSourceFailed, "source: " + walk.ErrorText());
}

}  // namespace

void ReadPartitionThread(TransferRun& e) {
    e.mftRecordCount = 0;
    e.sourceClusterBytes = 0;
    e.dataBytes = 0;
    e.doneBytes = 0;
    e.recordsTotal = 0;
    e.recordsSeen = 0;
    if (e.raw) return ReadRawVolumeThread(e);

    NtfsVolume volume;
    const std::uint32_t code = volume.device.InitDiskPath(e.sourcePath, true);
    if (code != 0) {
        FailTransfer(e, static_cast<std::int32_t>(code), "the source volume " + e.sourcePath + " cannot be opened: " +
                                                             std::strerror(static_cast<int>(platform::LastError())));
        Log().Less("in read thread,disk init error=%d!", static_cast<int>(code));
    } else if (!AwaitPeer(e, ThreadRole::kPartitionReader)) {
        Log().LessStr("in read thread,check write thread had stopped!");
    } else {
        // File data goes straight from the medium into the slots.
        volume.device.EnableDirectTransfers();
        std::uint64_t sectors = 0;
        const NtfsStatus status = LoadRecordList(volume, &sectors, RecordListOptions{});
        e.totalSectors = sectors;
        // What the destination must hold besides the $MFT. A malformed run
        // list shows up again in the walk, which fails the transfer.
        std::uint64_t all = 0, toPlace = 0;
        if (status == NtfsStatus::kOk) CountCarriedBytes(volume.records, volume.geometry, &all, &toPlace, nullptr);
        // A backup's image is refused only when it cannot fit even at its
        // smallest; one that fills its disk after all fails as it writes.
        const std::uint64_t least = SmallestImageBytes(kImageHeaderBytes + all, e.compressLevel != 0);
        if (status != NtfsStatus::kOk) {
            FailTransfer(e, kEngineSourceFailed, "source: " + volume.errorText);
        } else if (e.imageRoomBytes != 0 && least > e.imageRoomBytes) {
            FailTransfer(e, kEngineBackupNoSpace, ImageDiskTooSmall(e.imageRoomBytes, least, e.compressLevel != 0));
        } else {
            e.mftRecordCount = MftRecordCount(volume);
            e.recordsTotal = volume.records.size();
            e.sourceClusterBytes = static_cast<std::uint32_t>(ClusterBytes(volume.geometry));
            e.dataBytes = toPlace;
            // The progress counts what the walk carries: sparse ranges,
            // allocated or not, are never read nor written.
            e.totalSectors = (all + 511) / 512;
            PrefetchSmallExtents(volume);
            Walk(e, volume);
        }
    }
    volume.records.clear();
    volume.device.Close();
    EndReaderThread(e);
    Log().DebugStr("read partition thead exit!");
}

}  // namespace tav
