#include "engine/restore_reader.h"

#include <algorithm>

#include "engine/disk_image.h"
#include "engine/image_format.h"
#include "engine/image_reader.h"
#include "engine/image_rules.h"
#include "engine/image_stream.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/image_parts.h"
#include "platform/file.h"

namespace tav {
namespace {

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

// Streams the runs of the image the summary judged, each record judged
// again for its form and order as it is read; the writer judges each run
// against its file record before its data is written. A file that reads
// otherwise now than when it was judged (changed under the restore) ends it.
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
    ImageRules rules(summary.header.bytesPerCluster);
    std::uint8_t raw[kImageRecordBytes];
    // Read in order from the first byte, the image hashes as it did when it
    // was proven, or it was changed under the restore.
    if (e.imageHash) reader.FollowImageHash();
    if (!reader.Read(raw, kImageHeaderBytes, 0)) {
        unreadable(0);
        return;
    }
    std::uint64_t position = kImageHeaderBytes;
    while (position < summary.fileBytes) {
        ImageExtentRecord r;
        if (summary.fileBytes - position < kImageRecordBytes || !reader.Read(raw, kImageRecordBytes, position) ||
            !DecodeImageRecord(raw, &r)) {
            unreadable(position);
            return;
        }
        if (!rules.TakeRecord(r) || (r.dataBytes != 0 && summary.fileBytes - position - kImageRecordBytes < r.runBytes)) {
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
    if (rules.Runs() != summary.runs || rules.DataBytes() != summary.dataBytes ||
        (e.imageHash && !reader.ImageHashMatches(*e.imageHash)))
        FailTransfer(e, kEngineImageOpen, "the image changed while it was restored (it no longer hashes as it did)");
}

// A stream is restored as it arrives: each record is judged for its form
// and order before its data is handed on (the writer judges it against its
// file record), each block by the reader, and the end record against
// everything at the end; the writer finishes only when this ends without
// a failure.
void StreamFromPipe(TransferRun& e, ImageStreamReader& in) {
    const auto fail = [&](const std::string& why) {
        if (in.Stopped()) return StopSeen(e);
        FailTransfer(e, kEngineImageOpen, "the image stream cannot be restored: " + why);
    };
    ImageRules rules(e.sourceClusterBytes.load());
    if (!rules.Problem().empty()) return fail(rules.Problem());
    std::uint8_t raw[kImageRecordBytes];
    while (!in.AtEnd()) {
        if (!in.Problem().empty()) return fail(in.Problem());
        ImageExtentRecord r;
        if (!in.Read(raw, kImageRecordBytes)) return fail(in.Problem());
        if (!DecodeImageRecord(raw, &r)) return fail("run record " + std::to_string(rules.Runs() + 1) + " does not follow the format");
        if (!rules.TakeRecord(r)) return fail(rules.Problem());
        bool readFailed = false;
        const bool passed = PassRun(e, r, [&](void* buffer, std::uint32_t chunk) {
            readFailed = !in.Read(buffer, chunk);
            return !readFailed;
        });
        if (readFailed) return fail(in.Problem());
        if (!passed) return;
    }
    if (!in.Problem().empty()) return fail(in.Problem());
    if (!in.Finish(rules.Runs(), rules.DataBytes())) return fail(in.Problem());
    // The $MFT's records were held to the header's count as they came
    // (by the writer); the data to place is known only now.
    const std::uint64_t toPlace = rules.DataBytes() - rules.MftBytes() - rules.BootBytes();
    if (toPlace != in.Container().dataToPlace)
        return fail("the image header counts " + std::to_string(in.Container().dataToPlace) +
                    " bytes to place, its records " + std::to_string(toPlace));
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
    platform::Handle file = own ? OpenImagePath(e.imagePath, &partsProblem) : e.imageFile;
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
