/*
 * Reads a version-2 image from a pipe in one pass. Start takes the container header, Read hands
 * out clear bytes block by block, and Finish checks the end record. AtEnd and NextBlock share the
 * four-byte peek_: AtEnd takes the next magic, and unless it is the end record's, NextBlock takes
 * the rest of a block header after it. Each block joins the running hash only once it has passed
 * every check. The first failure sets problem_, and AtEnd and Read give up once it is set.
 */
#include "engine/image_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/compression.h"
#include "platform/file.h"

namespace tav {

ImageStreamReader::ImageStreamReader(std::intptr_t stream) : stream_(stream) {}

bool ImageStreamReader::Take(void* out, std::uint32_t length) {
    const std::int64_t n = platform::ReadStream(stream_, out, length, stop_);
    if (n == platform::kStreamStopped) {
        stopped_ = true;
        problem_ = "stopped";
        return false;
    }
    // On a short or failed read position_ does not move, so the message adds any partial count to
    // it: for example, at 1000, asking 64 and getting 10 reports image byte 1010.
    if (n != static_cast<std::int64_t>(length)) {
        problem_ = n < 0 ? "the stream cannot be read at image byte " + std::to_string(position_)
                         : "the stream ends short, at image byte " + std::to_string(position_ + std::max<std::int64_t>(n, 0)) +
                               " (inside block " + std::to_string(blocks_) + " or before its end record)";
        return false;
    }
    position_ += length;
    return true;
}

bool ImageStreamReader::Start() {
    std::uint8_t head[kContainerHeaderBytes];
    // The first 8 bytes alone decide whether this is a version-2 container, so a wrong stream is
    // named before the rest of the header is awaited.
    if (!Take(head, 8)) return false;
    if (!IsContainerMagic(head)) {
        problem_ = "the stream is not a version-2 image (older images can be restored from a file, not a stream)";
        return false;
    }
    if (!Take(head + 8, kContainerHeaderBytes - 8) || !DecodeContainerHeader(head, &container_, &problem_)) return false;
    // The hash that Finish compares starts with the whole container header.
    digest_.Update(head, kContainerHeaderBytes);
    // Both buffers are sized once, for a full block: the stored bytes up to the compression bound
    // of the block size, and the clear bytes up to the block size itself.
    stored_.resize(platform::CompressedBound(container_.blockClearBytes));
    clear_.reset(new std::uint8_t[container_.blockClearBytes]);
    return true;
}

bool ImageStreamReader::ImageHeader(std::array<std::uint8_t, 40>* header) {
    // The header is the first clear bytes, so only the first call reads; later calls return the
    // kept copy.
    if (!headerRead_ && !Read(header_.data(), header_.size())) return false;
    headerRead_ = true;
    *header = header_;
    return true;
}

bool ImageStreamReader::NextBlock() {
    std::uint8_t head[kBlockHeaderBytes];
    // AtEnd has already taken the header's first four bytes into peek_, so the block begins four
    // bytes before `at`.
    const std::uint64_t at = position_;
    std::memcpy(head, peek_, 4);
    if (!Take(head + 4, kBlockHeaderBytes - 4)) return false;
    const std::string block = "block " + std::to_string(blocks_) + " (image bytes from " + std::to_string(at - 4) + ")";
    BlockHeader h;
    if (!DecodeBlockHeader(head, &h)) return problem_ = block + " is damaged: its header is not a block header", false;
    // The total is known only at the end: any block may be the last, and a
    // short one is.
    std::string why = JudgeBlockHeader(h, blocks_, container_.blockClearBytes,
                                       h.clearBytes < container_.blockClearBytes ? h.clearBytes : ~0ull);
    if (!why.empty()) return problem_ = block + " is damaged: " + why, false;
    if (!Take(stored_.data(), h.storedBytes)) return false;
    if (!BlockIntact(head, stored_.data(), h.storedBytes))
        return problem_ = block + " is damaged: its checksum differs", false;
    if (!UnpackBlock(h, stored_.data(), clear_.get())) return problem_ = block + " is damaged: it does not unpack", false;
    // The hash and the offset list, both checked by Finish, take only blocks that have passed the
    // judge, the checksum and the unpacking.
    digest_.Update(head, kBlockHeaderBytes);
    digest_.Update(stored_.data(), h.storedBytes);
    offsets_.push_back(at - 4);
    ++blocks_;
    // After a short block, AtEnd accepts nothing but the end record.
    lastBlock_ = h.clearBytes < container_.blockClearBytes;
    clearLength_ = h.clearBytes;
    clearAt_ = 0;
    return true;
}

bool ImageStreamReader::AtEnd() {
    if (clearAt_ < clearLength_) return false;
    if (endNext_) return true;
    if (!problem_.empty() || !Take(peek_, 4)) return false;
    if (std::memcmp(peek_, "END2", 4) == 0) {
        endNext_ = true;
        return true;
    }
    if (lastBlock_) {
        problem_ = "the stream goes on after its last block (image byte " + std::to_string(position_ - 4) + ")";
        return false;
    }
    // The result is left unchecked because NextBlock either loads a block or sets problem_, and
    // callers test problem_ after a false.
    NextBlock();  // a block to read from, or the problem
    return false;
}

bool ImageStreamReader::Read(void* out, std::uint32_t length) {
    auto* to = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        if (clearAt_ == clearLength_) {
            if (AtEnd()) {
                if (problem_.empty()) problem_ = "the image's clear bytes end inside a run (image byte " + std::to_string(position_) + ")";
                return false;
            }
            if (!problem_.empty()) return false;
        }
        const std::uint32_t n = std::min(length, clearLength_ - clearAt_);
        std::memcpy(to, clear_.get() + clearAt_, n);
        clearAt_ += n;
        clearRead_ += n;
        to += n;
        length -= n;
    }
    return true;
}

bool ImageStreamReader::Finish(std::uint64_t runs, std::uint64_t dataBytes) {
    // AtEnd may still load another block here, and clear bytes left over mean that the data
    // outlasts the run records.
    if (!AtEnd() || !endNext_) {
        if (problem_.empty()) problem_ = "the image's clear bytes go on after its last run";
        return false;
    }
    // The end magic was taken already, so the record begins four bytes back.
    const std::uint64_t endOffset = position_ - 4;
    std::vector<std::uint8_t> end(EndBytes(blocks_));
    std::memcpy(end.data(), peek_, 4);
    if (!Take(end.data() + 4, static_cast<std::uint32_t>(end.size() - 4))) return false;
    EndRecord record;
    std::vector<std::uint64_t> offsets;
    if (!DecodeEnd(end.data(), end.size(), endOffset, container_.blockClearBytes, &record, &offsets, &problem_))
        return false;
    // The clear bytes and block offsets are checked against the stream, the counts against the
    // caller's walk, and then the running hash.
    if (record.clearBytes != clearRead_ || offsets != offsets_)
        return problem_ = "the image's end record does not describe the blocks the stream held", false;
    if (record.runs != runs || record.dataBytes != dataBytes)
        return problem_ = "the image's end record counts " + std::to_string(record.runs) + " runs, the stream held " +
                          std::to_string(runs),
               false;
    if (record.imageHash != digest_.Bytes())
        return problem_ = "the image's hash differs from the end record's (the stream was changed)", false;
    endHash_ = record.imageHash;
    // More images follow, so the next byte belongs to them and must stay unread.
    if (followed_) return true;
    std::uint8_t more = 0;
    // Only a clean end, 0 bytes, passes; any byte or error is refused.
    const std::int64_t after = platform::ReadStream(stream_, &more, 1, stop_);
    if (after == platform::kStreamStopped) return stopped_ = true, problem_ = "stopped", false;
    if (after != 0) return problem_ = "the stream goes on after the image's end", false;
    return true;
}

}  // namespace tav
