#include "engine/restore_reader.h"

#include <algorithm>

#include "engine/image_format.h"
#include "engine/image_reader.h"
#include "engine/image_stream.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/image_parts.h"
#include "platform/file.h"

namespace tav {
namespace {

bool SameRun(const ImageExtentRecord& a, const ImageExtentRecord& b) {
    return a.mftRecord == b.mftRecord && a.runBytes == b.runBytes && a.sequence == b.sequence &&
           a.dataBytes == b.dataBytes && a.runIndex == b.runIndex && a.attributeId == b.attributeId;
}

// Hands one run's data on, a slot at a time, from `read` (which fills the
// buffer with the next `chunk` bytes); false once the run ended otherwise.
template <typename ReadChunk>
bool PassRun(TransferRun& e, const ImageExtentRecord& r, ReadChunk read) {
    std::uint64_t done = 0;
    do {
        if (e.StopRequested()) {
            StopSeen(e);
            return false;
        }
        const int index = WaitFreeSlot(e);
        if (index < 0) {
            StopSeen(e);
            return false;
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
            if (!read(s.buffer.get(), chunk)) return false;
            s.chunkBytes = chunk;
            done += chunk;
        }
        CommitSlot(e);
    } while (r.dataBytes != 0 && done < r.runBytes);
    return true;
}

// Streams the runs the summary judged; a record that reads otherwise now
// (the file changed under the restore) ends it.
void Stream(TransferRun& e, platform::Handle file, const ImageSummary& summary) {
    ImageFileReader reader(file);
    if (!reader.Open() || reader.ClearBytes() != summary.fileBytes) {
        FailTransfer(e, kEngineImageOpen, "the image changed while it was restored");
        return;
    }
    const auto unreadable = [&](std::uint64_t position) {
        FailTransfer(e, kEngineImageOpen, "the image cannot be read at byte " + std::to_string(position) +
                                              (reader.Problem().empty() ? "" : ": " + reader.Problem()));
    };
    std::uint64_t position = kImageHeaderBytes;
    std::uint8_t raw[kImageRecordBytes];
    for (const ImageRun& judged : summary.runList) {
        ImageExtentRecord r;
        if (!reader.Read(raw, kImageRecordBytes, position) || !DecodeImageRecord(raw, &r)) {
            unreadable(position);
            return;
        }
        if (!SameRun(r, judged.record)) {
            FailTransfer(e, kEngineImageOpen, "the image changed while it was restored (at byte " + std::to_string(position) + ")");
            return;
        }
        position += kImageRecordBytes;
        const bool passed = PassRun(e, r, [&](void* buffer, std::uint32_t chunk) {
            if (!reader.Read(buffer, chunk, position)) {
                unreadable(position);
                return false;
            }
            position += chunk;
            return true;
        });
        if (!passed) return;
    }
}

// A stream is restored as it arrives: each record is checked against the
// format before its data is handed on, each block by the reader, and the
// end record against everything at the end; the writer finishes only when
// this ends without a failure.
void StreamFromPipe(TransferRun& e, ImageStreamReader& in) {
    const std::uint64_t cluster = e.sourceClusterBytes.load();
    const auto fail = [&](const std::string& why) {
        FailTransfer(e, kEngineImageOpen, "the image stream cannot be restored: " + why);
    };
    std::uint64_t sequence = 0, dataBytes = 0;
    std::uint8_t raw[kImageRecordBytes];
    while (!in.AtEnd()) {
        if (!in.Problem().empty()) return fail(in.Problem());
        ImageExtentRecord r;
        if (!in.Read(raw, kImageRecordBytes)) return fail(in.Problem());
        if (!DecodeImageRecord(raw, &r) || r.sequence != ++sequence || r.runBytes == 0 || r.runIndex > 0xFFFF ||
            r.runBytes % cluster != 0 || r.dataBytes > std::min<std::uint64_t>(r.runBytes, ExtentSlot::kBufferBytes) ||
            (sequence == 1 && (r.mftRecord != 0 || r.dataBytes == 0)))
            return fail("run record " + std::to_string(sequence) + " does not follow the format");
        if (r.dataBytes != 0) dataBytes += r.runBytes;
        bool readFailed = false;
        const bool passed = PassRun(e, r, [&](void* buffer, std::uint32_t chunk) {
            readFailed = !in.Read(buffer, chunk);
            return !readFailed;
        });
        if (readFailed) return fail(in.Problem());
        if (!passed) return;
    }
    if (!in.Problem().empty()) return fail(in.Problem());
    if (!in.Finish(sequence, dataBytes)) return fail(in.Problem());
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
    if (e.imageStream) {
        // Its header was read and judged before the destination was touched.
        e.imageStream->SetStop([&e] { return e.StopRequested(); });
        std::array<std::uint8_t, kImageHeaderBytes> raw;
        BackupImageHeader h;
        const ContainerHeader& c = e.imageStream->Container();
        if (!e.imageStream->ImageHeader(&raw) || !DecodeImageHeader(raw.data(), &h)) {
            FailTransfer(e, kEngineImageOpen, "the image stream has no header: " + e.imageStream->Problem());
        } else {
            e.totalSectors = (c.dataToPlace + c.mftRecords * 1024) / 512;
            e.mftRecordCount = c.mftRecords;
            e.sourceClusterBytes = h.bytesPerCluster;
            e.dataBytes = c.dataToPlace;
            StreamFromPipe(e, *e.imageStream);
        }
        EndReaderThread(e);
        return;
    }
    // The image the restore judged before it touched the destination, or
    // (run on its own) the regular file at the path.
    const bool own = e.imageFile == platform::kInvalidHandle;
    std::string partsProblem;
    platform::Handle file = own ? platform::OpenImageParts(e.imagePath, &partsProblem) : e.imageFile;
    if (file == platform::kInvalidHandle) {
        Log().Less("in readfromfile thread,open file false,error=0x%x", platform::LastError());
        FailTransfer(e, kEngineImageOpen, "the image file " + e.imagePath + " cannot be opened" +
                                               (partsProblem.empty() ? std::string(" as a regular file") : ": " + partsProblem));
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
