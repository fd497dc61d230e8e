#include "engine/backup_writer.h"

#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace tav {

namespace {
constexpr int kFileAttempts = 10;
}

int WriteFileRetry(std::intptr_t file, const void* data, std::uint32_t length, std::uint64_t position) {
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        if (platform::WriteFileAt(file, data, length, position)) return 1;
        platform::SleepMs(100);
    }
    return 0;
}

int ReadFileRetry(std::intptr_t file, void* data, std::uint32_t length, std::uint64_t position) {
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        if (platform::ReadFileAt(file, data, length, position)) return 1;
        platform::SleepMs(100);
    }
    return 0;
}

namespace {

bool Stream(TransferEngine& e, platform::Handle file, const BackupHeaderBlock& header) {
    if (!WriteFileRetry(file, header.data(), kImageHeaderBytes, 0)) {
        Log().LessStr("In backupWriteFile thread,write first head is error!");
        FailTransfer(kEngineImageWrite, "the image header cannot be written to " + e.imagePath);
        return false;
    }
    std::uint64_t position = kImageHeaderBytes;
    std::uint64_t sequence = 1;
    std::uint64_t lastRecord = ~0ull;
    for (;;) {
        const int index = WaitHeadSlot(e, 1000);
        if (index < 0) return true;
        const ExtentSlot& s = e.ring.slots[static_cast<std::size_t>(index)];
        bool changed = false;
        if (s.mftRecord != lastRecord) {
            ++e.recordsSeen;
            lastRecord = s.mftRecord;
            changed = true;
        }
        bool ok = true;
        if (s.offsetInRun == 0 || changed) {
            const auto record = EncodeImageRecord(
                ImageExtentRecord{s.mftRecord, s.runBytes, sequence, s.chunkBytes, s.runIndex, s.attributeId});
            ok = WriteFileRetry(file, record.data(), kImageRecordBytes, position);
            position += kImageRecordBytes;
            ++sequence;
        }
        if (ok && s.chunkBytes != 0) {
            ok = WriteFileRetry(file, s.buffer.get(), s.chunkBytes, position);
            position += s.chunkBytes;
            e.doneBytes += s.chunkBytes;
        } else if (ok) {
            e.doneBytes += s.runBytes;
        }
        RetireSlot(e);
        if (!ok) {
            FailTransfer(kEngineImageWrite, "a write to the image file " + e.imagePath + " failed near byte " +
                                                std::to_string(position) + " (is its disk full?)");
            return false;
        }
    }
}

}  // namespace

std::uint32_t BackupWriteFileThread(void* arg) {
    TransferEngine& e = Engine();
    const BackupHeaderBlock header = arg ? *static_cast<BackupHeaderBlock*>(arg) : BackupHeaderBlock{};
    e.recordsSeen = 0;
    e.doneBytes = 0;
    platform::Handle file = platform::CreateFileTruncated(e.imagePath);
    bool ok = false;
    if (file == platform::kInvalidHandle) {
        const std::uint32_t err = platform::LastError();
        Log().Less("Open backup file false,error=0x%x", err);
        FailTransfer(kEngineImageCreate, "the image file " + e.imagePath + " cannot be created");
    } else if (!AwaitPeer(ThreadRole::kBackupWriter)) {
        Log().LessStr("In backupWriteFile thread,check read thread had stopped!");
    } else {
        ok = Stream(e, file, header);
    }
    if (!ok) StopAndWaitForReader(e);
    CloseRing(e);
    if (file != platform::kInvalidHandle) {
        if (ok && e.error.load() == kEngineNoError && !platform::SyncFile(file))
            FailTransfer(kEngineImageWrite, "the image file " + e.imagePath + " could not be flushed to its disk");
        platform::CloseFile(file);
        if (e.error.load() != kEngineNoError || !ok) platform::RemoveFile(e.imagePath);
    }
    std::int32_t none = kEngineNoError;
    if (ok) e.error.compare_exchange_strong(none, kEngineFinished);
    EndWriterThread(e);
    Log().DebugStr("backup write thead exit!");
    return 0;
}

}  // namespace tav
