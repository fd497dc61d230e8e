#include "engine/backup_writer.h"

#include <cstring>
#include <memory>

#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/file.h"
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

// The image is written strictly in order; run records and small runs are
// gathered so that a volume of many small files does not cost two write
// requests per file.
class ImageOut {
public:
    static constexpr std::uint32_t kGather = 4u << 20;
    static constexpr std::uint32_t kDirect = 256u << 10;

    explicit ImageOut(platform::Handle file) : file_(file), buffer_(new std::uint8_t[kGather]) {}

    bool Put(const void* data, std::uint32_t length) {
        if (length >= kDirect) {
            // The gathered bytes and a large piece go out in one request.
            const bool ok = Retry([&] {
                return platform::WriteFileAt2(file_, buffer_.get(), pending_, data, length, position_);
            }) == 1;
            position_ += pending_ + length;
            pending_ = 0;
            Written();
            return ok;
        }
        if (pending_ + length > kGather && !Flush()) return false;
        std::memcpy(buffer_.get() + pending_, data, length);
        pending_ += length;
        return true;
    }
    bool Flush() {
        if (pending_ == 0) return true;
        const bool ok = WriteFileRetry(file_, buffer_.get(), pending_, position_) == 1;
        position_ += pending_;
        pending_ = 0;
        Written();
        return ok;
    }
    std::uint64_t Position() const { return position_ + pending_; }

private:
    // Writing back starts behind the writer, a stretch at a time, so that
    // the image does not pile up in memory until the final flush.
    void Written() {
        if (position_ - writtenBack_ < kWriteBackStretch) return;
        platform::StartWriteBack(file_, writtenBack_, position_ - writtenBack_);
        writtenBack_ = position_;
    }
    static constexpr std::uint64_t kWriteBackStretch = 32u << 20;

    std::uint64_t writtenBack_ = 0;
    platform::Handle file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t position_ = 0;  // where the gathered bytes will go
    std::uint32_t pending_ = 0;
};

bool Stream(TransferEngine& e, platform::Handle file, const BackupHeaderBlock& header) {
    ImageOut out(file);
    if (!out.Put(header.data(), kImageHeaderBytes) || !out.Flush()) {
        Log().LessStr("In backupWriteFile thread,write first head is error!");
        FailTransfer(kEngineImageWrite, "the image header cannot be written to " + e.imagePath);
        return false;
    }
    std::uint64_t sequence = 1;
    std::uint64_t lastRecord = ~0ull;
    for (;;) {
        const int index = WaitHeadSlot(e, 1000);
        if (index < 0) break;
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
            ok = out.Put(record.data(), kImageRecordBytes);
            ++sequence;
        }
        if (ok && s.chunkBytes != 0) {
            ok = out.Put(s.buffer.get(), s.chunkBytes);
            e.doneBytes += s.chunkBytes;
        } else if (ok) {
            e.doneBytes += s.runBytes;
        }
        RetireSlot(e);
        if (!ok) {
            FailTransfer(kEngineImageWrite, "a write to the image file " + e.imagePath + " failed near byte " +
                                                std::to_string(out.Position()) + " (is its disk full?)");
            return false;
        }
    }
    if (!out.Flush()) {
        FailTransfer(kEngineImageWrite, "a write to the image file " + e.imagePath + " failed near byte " +
                                            std::to_string(out.Position()) + " (is its disk full?)");
        return false;
    }
    return true;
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
