#include "engine/image_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/backup_writer.h"
#include "engine/extent_ring.h"
#include "engine/image_digest.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace tav {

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

    explicit ImageOut(platform::Handle file) : file_(file), buffer_(MakeAlignedBytes(kGather)) {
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
            bool ok = false;
            for (int i = 1; i <= 10 && !ok; ++i) {
                ok = platform::WriteFileAt2(file_, buffer_.get(), pending_, data, length, position_);
                if (!ok) platform::SleepMs(100);
            }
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

    std::uint64_t writtenBack_ = 0;
    platform::Handle file_;
    platform::Handle direct_ = platform::kInvalidHandle;
    std::uint32_t alignment_ = 1;
    AlignedBytes buffer_;
    std::uint64_t position_ = 0;  // where the gathered bytes will go
    std::uint32_t pending_ = 0;
};

struct ImageSink::Digest {
    ImageDigest hash;
};

ImageSink::ImageSink(platform::Handle file, bool stream, std::uint64_t partBytes, NextPart nextPart)
    : stream_(stream), file_(file), partBytes_(stream ? 0 : partBytes), nextPart_(std::move(nextPart)),
      digest_(std::make_unique<Digest>()) {
    if (!stream_) out_ = std::make_unique<ImageOut>(file);
}

ImageSink::~ImageSink() = default;

bool ImageSink::Put(const void* data, std::uint32_t length) {
    digest_->hash.Update(data, length);
    position_ += length;
    if (stream_) return platform::AppendToFile(file_, data, length);
    if (partBytes_ == 0) return out_->Put(data, length) || WriteFailed();
    // Each part is filled to the part size before the next is asked for,
    // so that no part is empty and every part but the last is as long as
    // the first.
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        if (inPart_ == partBytes_ && !NextFile()) return false;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, partBytes_ - inPart_));
        if (!out_->Put(p, n)) return WriteFailed();
        inPart_ += n;
        p += n;
        length -= n;
    }
    return true;
}

bool ImageSink::Flush(bool end) { return stream_ || out_->Flush(end) || WriteFailed(); }

bool ImageSink::WriteFailed() {
    full_ = full_ || platform::IsNoRoomError(platform::LastError());
    return false;
}

std::string ImageSink::DigestHex() const { return digest_->hash.Hex(); }

bool ImageSink::NextFile() {
    if (!out_->Flush(true)) return WriteFailed();
    out_.reset();
    std::string why;
    const platform::Handle next = nextPart_ ? nextPart_(++part_, &why) : platform::kInvalidHandle;
    if (next == platform::kInvalidHandle) {
        problem_ = "part " + std::to_string(part_) + " of the image cannot be made" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    out_ = std::make_unique<ImageOut>(next);
    inPart_ = 0;
    return true;
}

}  // namespace tav
