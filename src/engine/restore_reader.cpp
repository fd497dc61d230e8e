#include "engine/restore_reader.h"

#include <algorithm>

#include "engine/image_format.h"
#include "engine/image_reader.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/file.h"

namespace tav {
namespace {

bool SameRun(const ImageExtentRecord& a, const ImageExtentRecord& b) {
    return a.mftRecord == b.mftRecord && a.runBytes == b.runBytes && a.sequence == b.sequence &&
           a.dataBytes == b.dataBytes && a.runIndex == b.runIndex && a.attributeId == b.attributeId;
}

// Streams the runs the summary judged; a record that reads otherwise now
// (the file changed under the restore) ends it.
void Stream(TransferRun& e, platform::Handle file, const ImageSummary& summary) {
    const std::uint64_t size = summary.fileBytes;
    ImageFileReader reader(file, size);
    std::uint64_t position = kImageHeaderBytes;
    std::uint8_t raw[kImageRecordBytes];
    for (const ImageRun& judged : summary.runList) {
        ImageExtentRecord r;
        if (!reader.Read(raw, kImageRecordBytes, position) || !DecodeImageRecord(raw, &r)) {
            FailTransfer(e, kEngineImageOpen, "the image cannot be read at byte " + std::to_string(position));
            return;
        }
        if (!SameRun(r, judged.record)) {
            FailTransfer(e, kEngineImageOpen, "the image changed while it was restored (at byte " + std::to_string(position) + ")");
            return;
        }
        position += kImageRecordBytes;
        std::uint64_t done = 0;
        do {
            if (e.StopRequested()) {
                StopSeen(e);
                return;
            }
            const int index = WaitFreeSlot(e);
            if (index < 0) {
                StopSeen(e);
                return;
            }
            ExtentSlot& s = e.ring.slots[static_cast<std::size_t>(index)];
            s.mftRecord = r.mftRecord;
            s.attributeId = r.attributeId;
            s.runIndex = static_cast<std::uint16_t>(r.runIndex);
            s.runBytes = r.runBytes;
            s.offsetInRun = done / 512;
            s.chunkBytes = 0;
            if (r.dataBytes != 0) {
                const std::uint32_t chunk =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(r.runBytes - done, ExtentSlot::kBufferBytes));
                if (!reader.Read(s.buffer.get(), chunk, position)) {
                    FailTransfer(e, kEngineImageOpen, "the image cannot be read at byte " + std::to_string(position));
                    return;
                }
                s.chunkBytes = chunk;
                position += chunk;
                done += chunk;
            }
            CommitSlot(e);
        } while (r.dataBytes != 0 && done < r.runBytes);
    }
}

}  // namespace

void ReadFromFileThread(TransferRun& e) {
    e.mftRecordCount = 0;
    e.sourceClusterBytes = 0;
    e.dataBytes = 0;
    if (!AwaitPeer(e, ThreadRole::kFileReader)) {
        Log().LessStr("in readfromfile thread,check write thread had stopped!");
        EndReaderThread(e);
        return;
    }
    // The image the restore judged before it touched the destination, or
    // (run on its own) the regular file at the path.
    const bool own = e.imageFile == platform::kInvalidHandle;
    platform::Handle file = own ? platform::OpenFileForReading(e.imagePath) : e.imageFile;
    if (file == platform::kInvalidHandle) {
        Log().Less("in readfromfile thread,open file false,error=0x%x", platform::LastError());
        FailTransfer(e, kEngineImageOpen, "the image file " + e.imagePath + " cannot be opened as a regular file");
    } else {
        // The whole image is judged before the first slot: a truncated,
        // damaged or crafted image must not be half restored and called
        // finished, nor lead the writer anywhere.
        const ImageSummary summary = SummarizeImage(file);
        if (!summary.ok) {
            FailTransfer(e, kEngineImageOpen, "the image " + e.imagePath + " cannot be restored: " + summary.problem);
        } else {
            e.totalSectors = (summary.dataBytes + 511) / 512;  // the data the restore writes
            e.mftRecordCount = summary.mftRecordCount;
            e.sourceClusterBytes = summary.header.bytesPerCluster;
            e.dataBytes = summary.dataBytes - summary.mftBytes - summary.bootBytes;
            Stream(e, file, summary);
        }
    }
    if (own && file != platform::kInvalidHandle) platform::CloseFile(file);
    EndReaderThread(e);
    Log().DebugStr("read file thead exit!");
}

}  // namespace tav
