/*
 * Opens an image of either version and serves its clear bytes by position. Open reads the first 40
 * bytes. Without the container magic the file itself is the clear stream, read through a window of
 * kWindow bytes. A version-2 image has its header, trailer and whole end record judged first, the
 * end record by EndJudge 64 KiB at a time. Read then fills a one-block window, each block placed
 * through a small cache of index pages and proven by ProveBlock on every load. FollowImageHash,
 * called before an in-order read, makes each stored read feed a digest that ImageHashMatches
 * checks afterwards.
 */
#include "engine/image_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/backup_writer.h"
#include "engine/image_format.h"
#include "platform/byte_order.h"
#include "platform/compression.h"
#include "platform/file.h"

namespace tav {
namespace {

// The index is judged in pieces of this many bytes.
constexpr std::uint32_t kEndPiece = 64u << 10;

}  // namespace

ImageFileReader::ImageFileReader(std::intptr_t file) : file_(file) {}

bool ImageFileReader::Open() {
    // Version stays 0 until Open succeeds, so Read refuses everything after a failed Open.
    version_ = 0;
    std::uint8_t* head = headerBytes_.data();
    if (!platform::FileSize(file_, &imageBytes_) || imageBytes_ < kImageHeaderBytes ||
        ReadFileRetry(file_, head, kImageHeaderBytes, 0) != 1) {
        problem_ = "the image header is missing";
        return false;
    }
    if (!IsContainerMagic(head)) {
        // Version 1: the file is its clear bytes.
        clearBytes_ = imageBytes_;
        // An empty window makes the first version-1 Read fill it.
        window_.reset(new std::uint8_t[kWindow]);
        windowLength_ = 0;
        version_ = 1;
        return true;
    }
    std::uint8_t trailer[kTrailerBytes];
    std::uint64_t endOffset = 0;
    // The smallest version-2 image is its 64-byte header, one block of a 32-byte header and one
    // stored byte, and the end for one block; the 64-byte header is then read over the 40 bytes
    // already in head.
    if (imageBytes_ < kContainerHeaderBytes + kBlockHeaderBytes + 1 + EndBytes(1) ||
        ReadFileRetry(file_, head, kContainerHeaderBytes, 0) != 1 ||
        !DecodeContainerHeader(head, &container_, &problem_))
        return problem_.empty() ? (problem_ = "the image is too short to hold its header, a block and its end", false)
                                : false;
    if (ReadFileRetry(file_, trailer, kTrailerBytes, imageBytes_ - kTrailerBytes) != 1 ||
        !DecodeTrailer(trailer, &endOffset) || endOffset < kContainerHeaderBytes + kBlockHeaderBytes + 1 ||
        endOffset > imageBytes_ - EndBytes(1)) {
        problem_ = "the image's end is missing or damaged (is it cut short?)";
        return false;
    }
    // The end record, its index and the trailer, judged a piece at a time.
    const std::uint64_t endLength = imageBytes_ - endOffset;
    EndJudge judge(endOffset, endLength, container_.blockClearBytes);
    std::vector<std::uint8_t> piece(kEndPiece);
    if (ReadFileRetry(file_, piece.data(), kEndRecordBytes, endOffset) != 1) {
        problem_ = "the image's end record cannot be read";
        return false;
    }
    if (!judge.Begin(piece.data())) {
        problem_ = judge.Problem();
        return false;
    }
    // Bytes after the fixed part reach Feed in order; the judge keeps only its running state,
    // never the whole index.
    for (std::uint64_t at = endOffset + kEndRecordBytes; at < imageBytes_;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(imageBytes_ - at, kEndPiece));
        if (ReadFileRetry(file_, piece.data(), n, at) != 1) {
            problem_ = "the image's end record cannot be read";
            return false;
        }
        // A failed Feed ends the loop early; the outcome reaches the caller only through Finish
        // below.
        if (!judge.Feed(piece.data(), n)) break;
        at += n;
    }
    if (!judge.Finish()) {
        problem_ = judge.Problem();
        return false;
    }
    end_ = judge.End();
    endOffset_ = endOffset;
    clearBytes_ = end_.clearBytes;
    // From here the window holds one block's clear bytes and stored_ the largest stored block, so
    // ReadBlock allocates nothing more.
    window_.reset(new std::uint8_t[container_.blockClearBytes]);
    stored_.resize(MaxBlockBytes());
    pages_.reset(new IndexPage[kIndexPages]);
    windowLength_ = 0;
    version_ = 2;
    return true;
}

std::uint64_t ImageFileReader::MaxBlockBytes() const {
    // A compressed block can take more room than its clear bytes; the compression bound plus the
    // header caps any block's length.
    return platform::CompressedBound(container_.blockClearBytes) + kBlockHeaderBytes;
}

bool ImageFileReader::IndexEntry(std::uint64_t i, std::uint64_t* at) {
    // Entry blocks has no slot in the index: the last block ends where the end record starts.
    if (i == end_.blocks) return *at = endOffset_, true;
    const std::uint64_t number = i / kIndexPageEntries;
    // A few cached pages of consecutive entries let in-order reads touch the index once per page.
    for (int p = 0; p < kIndexPages; ++p) {
        if (pages_[p].number == number) return *at = pages_[p].entries[i % kIndexPageEntries], true;
    }
    IndexPage& page = pages_[nextPage_];
    nextPage_ = (nextPage_ + 1) % kIndexPages;
    // Marked empty before the read, so a failed read leaves no page claiming entries it does not
    // hold.
    page.number = ~0ull;
    const std::uint64_t first = number * kIndexPageEntries;
    // Page n covers entries from n times the page size on; the last page holds only those below
    // the block count.
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kIndexPageEntries, end_.blocks - first));
    std::uint8_t raw[8 * kIndexPageEntries];
    // Entries lie 8 bytes apart, right after the end record's 56-byte fixed part.
    if (ReadFileRetry(file_, raw, 8 * count, endOffset_ + kEndRecordBytes + 8 * first) != 1) return false;
    for (std::uint32_t k = 0; k < count; ++k) page.entries[k] = Le64(raw + 8 * k);
    page.number = number;
    *at = page.entries[i % kIndexPageEntries];
    return true;
}

bool ImageFileReader::BlockRange(std::uint64_t i, std::uint64_t* at, std::uint64_t* end) {
    if (version_ != 2 || i >= end_.blocks) return problem_ = "there is no block " + std::to_string(i), false;
    std::uint64_t previous = 0;
    // A block ends where the next starts; the previous start lets JudgeBlockPlace check this block
    // against the one before.
    if (!IndexEntry(i, at) || !IndexEntry(i + 1, end) || (i > 0 && !IndexEntry(i - 1, &previous)))
        return problem_ = "the image's index cannot be read", false;
    // Judged at Open; judged again, as the file may have changed since.
    std::string why = JudgeBlockPlace(i, *at, previous, endOffset_);
    if (why.empty() && i + 1 < end_.blocks) why = JudgeBlockPlace(i + 1, *end, *at, endOffset_);
    // The length cap means any block that passes fits stored_, which is sized by MaxBlockBytes.
    if (why.empty() && *end - *at > MaxBlockBytes())
        why = "block " + std::to_string(i) + " (image bytes " + std::to_string(*at) + " to " + std::to_string(*end) +
              ") is longer than any block can be";
    if (!why.empty()) return problem_ = why, false;
    return true;
}

bool ImageFileReader::ReadBlock(std::uint64_t index) {
    // Emptied first, so a failed load never serves an old block's bytes for a new position.
    windowLength_ = 0;
    std::uint64_t at = 0, next = 0;
    if (!BlockRange(index, &at, &next)) return false;
    const std::uint64_t length = next - at;
    const std::string block = "block " + std::to_string(index) + " (image bytes " + std::to_string(at) + " to " +
                              std::to_string(next) + ")";
    if (ReadFileRetry(file_, stored_.data(), static_cast<std::uint32_t>(length), at) != 1) {
        problem_ = block + " cannot be read";
        return false;
    }
    // In version 2 followNext_ counts blocks: only blocks taken in order from 0 feed the digest,
    // and any skip, repeat or jump marks it broken for good.
    if (follow_) {
        if (index == followNext_ && !followBroken_) {
            follow_->Update(stored_.data(), length);
            ++followNext_;
        } else {
            followBroken_ = true;
        }
    }
    const std::uint64_t start = index * container_.blockClearBytes;
    std::uint32_t clear = 0;
    // The clear bytes from start to the end bound what this block may hold; the unpacked bytes
    // land in window_, or stay in stored_ for a plain block, with windowAt_ pointing at them.
    const std::string why = ProveBlock(stored_.data(), length, index, container_.blockClearBytes, clearBytes_ - start,
                                       window_.get(), &clear, &windowAt_);
    if (!why.empty()) {
        problem_ = block + " is damaged: " + why;
        return false;
    }
    windowStart_ = start;
    windowLength_ = clear;
    return true;
}

bool ImageFileReader::ReadStored(void* out, std::uint32_t length, std::uint64_t position) {
    if (ReadFileRetry(file_, out, length, position) != 1) return false;
    if (follow_) {
        // In version 1 followNext_ counts bytes: each read must start where the last one ended.
        if (position == followNext_ && !followBroken_) {
            follow_->Update(out, length);
            followNext_ += length;
        } else {
            followBroken_ = true;
        }
    }
    return true;
}

void ImageFileReader::FollowImageHash() {
    follow_ = std::make_unique<ImageDigest>();
    followNext_ = 0;
    followBroken_ = false;
    // Emptying the window sends the next Read to the file, so the digest sees every byte from the
    // start.
    windowLength_ = 0;
    // A version-2 reader never reads the container header through ReadBlock, so the 64 bytes kept
    // from Open start the hash.
    if (version_ == 2) follow_->Update(headerBytes_.data(), kContainerHeaderBytes);
}

bool ImageFileReader::ImageHashMatches(const std::array<std::uint8_t, 16>& expected) const {
    if (!follow_ || followBroken_) return false;
    const std::array<std::uint8_t, 16> got = follow_->Bytes();
    // Version 2 must have taken every block in order, bytes 0 .. E - 1, and match both the end
    // record's hash and the one expected; version 1 must have taken every byte.
    if (version_ == 2) return followNext_ == end_.blocks && got == end_.imageHash && got == expected;
    return version_ == 1 && followNext_ == imageBytes_ && got == expected;
}

bool ImageFileReader::Read(void* out, std::uint32_t length, std::uint64_t position) {
    // Written as a subtraction so that position + length cannot wrap past the clear end.
    if (version_ == 0 || position > clearBytes_ || length > clearBytes_ - position) return false;
    auto* to = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        if (position >= windowStart_ && position < windowStart_ + windowLength_) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length, windowStart_ + windowLength_ - position));
            std::memcpy(to, windowAt_ + (position - windowStart_), n);
            to += n;
            position += n;
            length -= n;
            continue;
        }
        if (version_ == 2) {
            // Loads the block holding position, then loops to copy from the new window; e.g.
            // position 3 MiB + 5 with 1 MiB blocks loads block 3.
            if (!ReadBlock(position / container_.blockClearBytes)) return false;
            continue;
        }
        // Reads of a quarter window or more skip the window and go straight to the file.
        if (length >= kWindow / 4) return ReadStored(to, length, position);
        // The window is refilled from position, clipped at the clear end.
        const std::uint32_t fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, clearBytes_ - position));
        windowLength_ = 0;
        if (!ReadStored(window_.get(), fill, position)) return false;
        windowAt_ = window_.get();
        windowStart_ = position;
        windowLength_ = fill;
    }
    return true;
}

}  // namespace tav
