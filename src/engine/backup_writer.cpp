#include "engine/backup_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/block_encoder.h"
#include "engine/extent_ring.h"
#include "engine/image_digest.h"
#include "engine/image_format.h"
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

// The image is written strictly in order. Where its file system allows, it
// goes out directly: the bytes are gathered into an aligned stretch written
// whole, without a copy into the system's cache and without piling up there
// until the final flush; only the last partial block goes through the cache.
// Elsewhere run records and small runs are gathered, so that a volume of many
// small files does not cost two write requests per file, and a large piece
// goes out together with what was gathered before it.
class ImageOut {
public:
    static constexpr std::uint32_t kGather = 4u << 20;
    static constexpr std::uint32_t kGatherBelow = 256u << 10;  // larger pieces are not gathered

    explicit ImageOut(platform::Handle file, bool digest = true)
        : digesting_(digest), file_(file), buffer_(MakeAlignedBytes(kGather)) {
        direct_ = platform::ReopenDirect(file, &alignment_);
        if (direct_ != platform::kInvalidHandle && (alignment_ > kBufferAlignment || kGather % alignment_ != 0)) {
            platform::CloseDevice(direct_);
            direct_ = platform::kInvalidHandle;
        }
    }
    ~ImageOut() {
        if (direct_ != platform::kInvalidHandle) platform::CloseDevice(direct_);
    }
    ImageOut(const ImageOut&) = delete;
    ImageOut& operator=(const ImageOut&) = delete;

    bool Put(const void* data, std::uint32_t length) {
        if (digesting_) digest_.Update(data, length);
        if (direct_ != platform::kInvalidHandle) {
            const auto* p = static_cast<const std::byte*>(data);
            while (length > 0) {
                const std::uint32_t n = std::min(length, kGather - pending_);
                std::memcpy(buffer_.get() + pending_, p, n);
                pending_ += n;
                p += n;
                length -= n;
                if (pending_ == kGather && !WriteWholeBlocks()) return false;
            }
            return true;
        }
        if (length >= kGatherBelow) {
            const bool ok = Retry([&] {
                return platform::WriteFileAt2(file_, buffer_.get(), pending_, data, length, position_);
            }) == 1;
            position_ += pending_ + length;
            pending_ = 0;
            Written();
            return ok;
        }
        if (pending_ + length > kGather && !Flush(false)) return false;
        std::memcpy(buffer_.get() + pending_, data, length);
        pending_ += length;
        return true;
    }
    // Writes what is gathered; when writing directly, a partial last block
    // stays gathered unless this is the end of the image.
    bool Flush(bool end) {
        if (direct_ != platform::kInvalidHandle && !WriteWholeBlocks()) return false;
        if (pending_ == 0 || (direct_ != platform::kInvalidHandle && !end)) return true;
        const bool ok = WriteFileRetry(file_, buffer_.get(), pending_, position_) == 1;
        position_ += pending_;
        pending_ = 0;
        Written();
        return ok;
    }
    std::uint64_t Position() const { return position_ + pending_; }
    std::string DigestHex() const { return digest_.Hex(); }

private:
    bool WriteWholeBlocks() {
        const std::uint32_t whole = pending_ - pending_ % alignment_;
        if (whole == 0) return true;
        const bool ok = WriteFileRetry(direct_, buffer_.get(), whole, position_) == 1;
        position_ += whole;
        pending_ -= whole;
        std::memmove(buffer_.get(), buffer_.get() + whole, pending_);
        return ok;
    }
    // Writing back starts behind the writer, a stretch at a time, so that
    // the image does not pile up in memory until the final flush.
    void Written() {
        if (position_ - writtenBack_ < kWriteBackStretch) return;
        platform::StartWriteBack(file_, writtenBack_, position_ - writtenBack_);
        writtenBack_ = position_;
    }
    static constexpr std::uint64_t kWriteBackStretch = 32u << 20;

    bool digesting_;
    ImageDigest digest_;  // of every byte put, in order
    std::uint64_t writtenBack_ = 0;
    platform::Handle file_;
    platform::Handle direct_ = platform::kInvalidHandle;
    std::uint32_t alignment_ = 1;
    AlignedBytes buffer_;
    std::uint64_t position_ = 0;  // where the gathered bytes will go
    std::uint32_t pending_ = 0;
};

// An image in parts: each part is filled to the part size before the
// next is asked for, so that no part is empty and every part but the last
// is exactly as long as the first. The digest covers their concatenation.
class PartedOut {
public:
    PartedOut(TransferRun& e, platform::Handle first) : e_(e), out_(std::in_place, first, false) {}

    bool Put(const void* data, std::uint32_t length) {
        digest_.Update(data, length);
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (length > 0) {
            if (inPart_ == e_.partBytes && !NextPart()) return false;
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, e_.partBytes - inPart_));
            if (!out_->Put(p, n)) return false;
            inPart_ += n;
            p += n;
            length -= n;
        }
        return true;
    }
    bool Flush(bool end) { return out_->Flush(end); }
    std::string DigestHex() const { return digest_.Hex(); }

private:
    bool NextPart() {
        if (!out_->Flush(true)) return false;
        out_.reset();
        std::string why;
        const platform::Handle next = e_.nextPart ? e_.nextPart(++part_, &why) : platform::kInvalidHandle;
        if (next == platform::kInvalidHandle) {
            FailTransfer(e_, kEngineImageCreate, "part " + std::to_string(part_) + " of the image " + e_.imagePath +
                                                     " cannot be made" + (why.empty() ? std::string() : ": " + why));
            return false;
        }
        out_.emplace(next, false);
        inPart_ = 0;
        return true;
    }

    TransferRun& e_;
    std::optional<ImageOut> out_;
    ImageDigest digest_;
    std::uint32_t part_ = 1;
    std::uint64_t inPart_ = 0;
};

bool Stream(TransferRun& e, platform::Handle file, const BackupHeaderBlock& header) {
    // A stream (a pipe) is written strictly in order, as it comes.
    std::optional<ImageOut> out;
    std::optional<PartedOut> parted;
    if (!e.imageIsStream && e.partBytes > 0) parted.emplace(e, file);
    else if (!e.imageIsStream) out.emplace(file);
    const auto sink = [&](const void* data, std::uint32_t length) {
        if (parted) return parted->Put(data, length);
        return out ? out->Put(data, length) : platform::AppendToFile(file, data, length);
    };
    std::optional<BlockEncoder> blocks;
    // The image starts once the reader has counted what it will carry (it
    // has, when it hands over its first slot, or when it ends without one).
    const auto start = [&] {
        ContainerHeader h;
        h.dataToPlace = e.dataBytes.load();
        h.mftRecords = e.mftRecordCount.load();
        if (e.raw) h.flags |= kImageFlagRaw;
        blocks.emplace(e.compressLevel, h, sink);
        // A raw image's clear bytes are the volume's alone.
        if (e.raw || blocks->Put(header.data(), kImageHeaderBytes)) return true;
        Log().LessStr("In backupWriteFile thread,write first head is error!");
        FailTransfer(e, kEngineImageWrite, "the image header cannot be written to " + e.imagePath);
        return false;
    };
    const auto failed = [&] {
        FailTransfer(e, kEngineImageWrite,
                     "a write to the image " + e.imagePath + " failed near byte " +
                         std::to_string(blocks ? blocks->Written() : 0) +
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
    if (!blocks->Finish(e.raw ? 0 : sequence - 1, dataBytes) || (out && !out->Flush(true)) || (parted && !parted->Flush(true)))
        return failed();
    e.imageDigest = parted ? parted->DigestHex() : out ? out->DigestHex() : std::string();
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
    if (file == platform::kInvalidHandle) {
        platform::OutputFault fault = platform::OutputFault::kNone;
        own = platform::OutputFile::Open(e.imagePath, true, &fault);
        if (own) file = own->handle();
    }
    bool ok = false;
    if (file == platform::kInvalidHandle) {
        const std::uint32_t err = platform::LastError();
        Log().Less("Open backup file false,error=0x%x", err);
        FailTransfer(e, kEngineImageCreate, "the image file " + e.imagePath + " cannot be created");
    } else if (!AwaitPeer(e, ThreadRole::kBackupWriter)) {
        Log().LessStr("In backupWriteFile thread,check read thread had stopped!");
    } else {
        ok = Stream(e, file, header);
    }
    if (!ok) StopAndWaitForReader(e);
    CloseRing(e);
    if (file != platform::kInvalidHandle && ok && e.error.load() == kEngineNoError && !e.imageIsStream) {
        if (!platform::SyncFile(file))
            FailTransfer(e, kEngineImageWrite, "the image file " + e.imagePath + " could not be flushed to its disk");
        else if (own && own->Place() != platform::OutputFault::kNone)
            FailTransfer(e, kEngineImageWrite, "the image file " + e.imagePath + " cannot be put in its place");
    }
    own.reset();  // an image not placed goes with it
    std::int32_t none = kEngineNoError;
    if (ok) e.error.compare_exchange_strong(none, kEngineFinished);
    EndWriterThread(e);
    Log().DebugStr("backup write thead exit!");
}

}  // namespace tav
