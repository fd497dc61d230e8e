/*
 * Times a full read of every extent a copy would carry. The record list is loaded, then MftWalk
 * hands out extents, which are read into one reused buffer; sparse extents are counted and
 * skipped. A stop request, a read failure or a walk failure ends the scan with false. Only a
 * complete walk fills in the record counts, the dirty flag, the mirror text and the hibernation
 * state.
 */
#include "ops/volume_scan.h"

#include <chrono>
#include <vector>

#include "ntfs/hibernation.h"
#include "ntfs/layout.h"
#include "ntfs/mft_walk.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/volume_state.h"
#include "ops/texts.h"

namespace tav::ops {

bool ScanVolume(const std::string& path, const std::function<bool()>& stopWanted, VolumeScan* scan,
                std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    NtfsVolume volume;
    if (volume.device.InitDiskPath(path, true) != kDeviceOk) {
        *error = texts::CannotOpen(path, texts::SystemError());
        return false;
    }
    if (LoadRecordList(volume, &scan->sectors, RecordListOptions{}) != NtfsStatus::kOk) {
        *error = path + ": " + volume.errorText;
        return false;
    }
    // loadSeconds covers the opening and the record list; totalSeconds, set after the walk, covers
    // the whole scan.
    scan->loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    MftWalk walk(volume.records, volume.geometry);
    // Sized to MftWalk::kMaxChunkBytes and reused for every read; the bytes read are discarded and
    // only their count is kept.
    std::vector<std::uint8_t> buffer(MftWalk::kMaxChunkBytes);
    Extent x;
    while (walk.Next(&x)) {
        // The stop is looked at before each extent, so it takes effect within one chunk's read.
        if (stopWanted()) {
            *error = "scan stopped by the user";
            return false;
        }
        // The counters add to what `scan` already holds, so a fresh VolumeScan gives totals for
        // this scan alone.
        ++scan->extents;
        if (x.chunkBytes == 0) {
            ++scan->sparseExtents;
            continue;
        }
        if (!ReadVolumeBytes(volume, x.volumeOffset, x.chunkBytes, buffer.data())) {
            *error = path + ": cannot read " + std::to_string(x.chunkBytes) + " bytes at byte " +
                     std::to_string(x.volumeOffset) + " (file record " + std::to_string(x.mftRecord) + ")";
            return false;
        }
        scan->carriedBytes += x.chunkBytes;
    }
    // Next returns false both at the end of the walk and on an error; Failed tells the two apart.
    if (walk.Failed()) {
        *error = path + ": " + walk.ErrorText();
        return false;
    }
    scan->totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    scan->mftRecords = MftRecordCount(volume);
    scan->recordsWithRuns = volume.records.size();
    std::uint16_t flags = 0;
    scan->dirty = ReadVolumeFlags(volume, &flags) && (flags & ntfs::kVolumeIsDirty);
    scan->mirror = MirrorDisagreement(volume);
    scan->hibernated = IsHibernated(volume);
    return true;
}

}  // namespace tav::ops
