#include "engine/backup_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/block_encoder.h"
#include "engine/engine_error.h"
#include "engine/extent_ring.h"
#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/image_sink.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace tav {

namespace {

// Up to 10 attempts, 100 ms apart; each attempt repeats the whole request
// at its explicit position.
template <typename Attempt>
int Retry(Attempt attempt) {
    for (int i = 1; i <= 10; ++i) {
        if (attempt()) return 1;
        platform::SleepMs(100);
    }
    return 0;
}

}  // namespace

int WriteFileRetry(std::intptr_t file, const void* data, std::uint32_t length, std::uint64_t position) {
    return Retry([&] { return platform::WriteFileAt(file, data, length, position); });
}

int ReadFileRetry(std::intptr_t file, void* data, std::uint32_t length, std::uint64_t position) {
    return Retry([&] { return platform::ReadFileAt(file, data, length, position); });
}

namespace {

bool Stream(TransferRun& e, ImageSink& sink, const BackupHeaderBlock& header) {
    const std::uint64_t first = sink.Position();
    std::optional<BlockEncoder> blocks;
    // The image starts once the reader has counted what it will carry (it
    // has, when it hands over its first slot, or when it ends without one).
    const auto start = [&] {
        ContainerHeader h;
        h.dataToPlace = e.dataBytes.load();
        h.mftRecords = e.mftRecordCount.load();
        if (e.raw) h.flags |= kImageFlagRaw;
        blocks.emplace(e.compressLevel, h, [&sink](const void* data, std::uint32_t length) { return sink.Put(data, length); });
        // A raw image's clear bytes are the volume's alone.
        if (e.raw || blocks->Put(header.data(), kImageHeaderBytes)) return true;
        Log().LessStr("In backupWriteFile thread,write first head is error!");
        FailTransfer(e, kEngineImageCreate, "the image header cannot be written to " + e.imagePath +
                                                (sink.Problem().empty() ? "" : ": " + sink.Problem()));
        return false;
    };
    const auto failed = [&] {
        if (!sink.Problem().empty())
            FailTransfer(e, kEngineImageCreate, sink.Problem() + " (" + e.imagePath + ")");
        else if (sink.DiskFull())
            FailTransfer(e, kEngineBackupNoSpace, ImageDiskFull(e.imagePath, sink.Position()));
        else
            FailTransfer(e, kEngineImageWrite,
                         "a write to the image " + e.imagePath + " failed near byte " + std::to_string(sink.Position()) +
                             (e.imageIsStream ? " (was the reading end of the stream closed?)" : " (is its disk full?)"));
        return false;
    };
    std::uint64_t dataBytes = 0;
    std::uint64_t sequence = 1;
    std::uint64_t lastRecord = ~0ull;
    for (;;) {
        const int index = WaitHeadSlot(e, 1000);
        if (index < 0) break;
        if (!blocks && !start()) {
            RetireSlot(e);
            return false;
        }
        const ExtentSlot& s = e.ring.slots[static_cast<std::size_t>(index)];
        bool changed = false;
        if (s.mftRecord != lastRecord) {
            ++e.recordsSeen;
            lastRecord = s.mftRecord;
            changed = true;
        }
        bool ok = true;
        if (!e.raw && (s.offsetInRun == 0 || changed)) {
            const auto record = EncodeImageRecord(
                ImageExtentRecord{s.mftRecord, s.runBytes, sequence, s.chunkBytes, s.runIndex, s.attributeId});
            ok = blocks->Put(record.data(), kImageRecordBytes);
            ++sequence;
        }
        if (ok && s.chunkBytes != 0) {
            ok = blocks->Put(s.buffer.get(), s.chunkBytes);
            e.doneBytes += s.chunkBytes;
            dataBytes += s.chunkBytes;
        }
        RetireSlot(e);
        if (!ok) return failed();
    }
    if (!blocks && !start()) return false;
    // An image of its own ends its file; one among others leaves the sink
    // to whoever writes on.
    if (!blocks->Finish(e.raw ? 0 : sequence - 1, dataBytes) || !sink.Flush(!e.imageSink)) return failed();
    e.imageDigest = sink.DigestHex();
    e.imageEndHash = blocks->EndHash();
    e.imageAt = first;
    e.imageBytes = sink.Position() - first;
    return true;
}

}  // namespace

void BackupWriteFileThread(TransferRun& e) {
    if (e.imageIsStream) platform::BrokenPipeFailsWrites();
    const BackupHeaderBlock header = e.header ? *e.header : BackupHeaderBlock{};
    e.recordsSeen = 0;
    e.doneBytes = 0;
    // Without a file from its caller, the writer makes the image itself,
    // through the same door, and puts it in place once complete.
    std::unique_ptr<platform::OutputFile> own;
    platform::Handle file = e.imageOut;
    if (file == platform::kInvalidHandle && !e.imageSink) {
        platform::OutputFault fault = platform::OutputFault::kNone;
        own = platform::OutputFile::Open(e.imagePath, true, &fault);
        if (own) file = own->handle();
    }
    bool ok = false;
    if (file == platform::kInvalidHandle && !e.imageSink) {
        const std::uint32_t err = platform::LastError();
        Log().Less("Open backup file false,error=0x%x", err);
        FailTransfer(e, kEngineImageCreate, "the image file " + e.imagePath + " cannot be created");
    } else if (!AwaitPeer(e, ThreadRole::kBackupWriter)) {
        Log().LessStr("In backupWriteFile thread,check read thread had stopped!");
    } else if (e.imageSink) {
        ok = Stream(e, *e.imageSink, header);
    } else {
        ImageSink sink(file, e.imageIsStream, e.partBytes, e.nextPart);
        ok = Stream(e, sink, header);
    }
    if (!ok) StopAndWaitForReader(e);
    CloseRing(e);
    if (file != platform::kInvalidHandle && !e.imageSink && ok && e.error.load() == kEngineNoError && !e.imageIsStream) {
        if (!platform::SyncFile(file)) {
            // A file system that gives room only as it writes out (over a
            // network, say) tells of a full disk here.
            if (platform::IsNoRoomError(platform::LastError()))
                FailTransfer(e, kEngineBackupNoSpace, ImageDiskFull(e.imagePath, e.imageBytes));
            else
                FailTransfer(e, kEngineImageWrite, "the image file " + e.imagePath + " could not be flushed to its disk");
        } else if (own && own->Place() != platform::OutputFault::kNone)
            FailTransfer(e, kEngineImageWrite, "the image file " + e.imagePath + " cannot be put in its place");
    }
    own.reset();  // an image not placed goes with it
    std::int32_t none = kEngineNoError;
    if (ok) e.error.compare_exchange_strong(none, kEngineFinished);
    EndWriterThread(e);
    Log().DebugStr("backup write thead exit!");
}

}  // namespace tav
