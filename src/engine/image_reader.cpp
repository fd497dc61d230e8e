#include "engine/image_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/backup_writer.h"
#include "engine/image_format.h"
#include "platform/compression.h"
#include "platform/file.h"

namespace tav {

ImageFileReader::ImageFileReader(std::intptr_t file) : file_(file) {}

bool ImageFileReader::Open() {
    version_ = 0;
    std::uint8_t head[kContainerHeaderBytes];
    if (!platform::FileSize(file_, &imageBytes_) || imageBytes_ < kImageHeaderBytes ||
        ReadFileRetry(file_, head, kImageHeaderBytes, 0) != 1) {
        problem_ = "the image header is missing";
        return false;
    }
    if (!IsContainerMagic(head)) {
        // Version 1: the file is its clear bytes.
        clearBytes_ = imageBytes_;
        window_.reset(new std::uint8_t[kWindow]);
        version_ = 1;
        return true;
    }
    std::uint8_t trailer[kTrailerBytes];
    std::uint64_t endOffset = 0;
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
    const std::uint64_t endLength = imageBytes_ - endOffset;
    if (endLength > EndBytes(imageBytes_ / kBlockHeaderBytes)) {
        problem_ = "the image's end record is too long for the image";
        return false;
    }
    std::vector<std::uint8_t> end(endLength);
    for (std::uint64_t at = 0; at < endLength;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(endLength - at, 4u << 20));
        if (ReadFileRetry(file_, end.data() + at, n, endOffset + at) != 1) {
            problem_ = "the image's end record cannot be read";
            return false;
        }
        at += n;
    }
    if (!DecodeEnd(end.data(), endLength, endOffset, container_.blockClearBytes, &end_, &problem_)) return false;
    // Each block's stored bytes reach to the next block (the last to the
    // end record): the index is complete and leaves no gap.
    end_.blockOffsets.push_back(endOffset);
    clearBytes_ = end_.clearBytes;
    window_.reset(new std::uint8_t[container_.blockClearBytes]);
    stored_.resize(platform::CompressedBound(container_.blockClearBytes) + kBlockHeaderBytes);
    windowLength_ = 0;
    version_ = 2;
    return true;
}

bool ImageFileReader::ReadBlock(std::uint64_t index) {
    const std::uint64_t at = end_.blockOffsets[index];
    const std::uint64_t length = end_.blockOffsets[index + 1] - at;
    const std::string block = "block " + std::to_string(index) + " (image bytes " + std::to_string(at) + " to " +
                              std::to_string(at + length) + ")";
    windowLength_ = 0;
    if (length > stored_.size()) {
        problem_ = block + " is longer than any block can be";
        return false;
    }
    if (ReadFileRetry(file_, stored_.data(), static_cast<std::uint32_t>(length), at) != 1) {
        problem_ = block + " cannot be read";
        return false;
    }
    BlockHeader h;
    if (!DecodeBlockHeader(stored_.data(), &h)) {
        problem_ = block + " is damaged: its header is not a block header";
        return false;
    }
    const std::uint64_t start = index * container_.blockClearBytes;
    std::string why = JudgeBlockHeader(h, index, container_.blockClearBytes, clearBytes_ - start);
    if (why.empty() && h.storedBytes != length - kBlockHeaderBytes) why = "its length differs from the index";
    if (why.empty() && !BlockIntact(stored_.data(), stored_.data() + kBlockHeaderBytes, h.storedBytes))
        why = "its checksum differs";
    if (why.empty() && !UnpackBlock(h, stored_.data() + kBlockHeaderBytes, window_.get())) why = "it does not unpack";
    if (!why.empty()) {
        problem_ = block + " is damaged: " + why;
        return false;
    }
    windowStart_ = start;
    windowLength_ = h.clearBytes;
    return true;
}

bool ImageFileReader::CheckEveryBlock(const std::function<bool()>& stop) {
    if (version_ != 2) return version_ == 1;
    for (std::uint64_t i = 0; i < end_.blocks; ++i) {
        if (stop && stop()) {
            problem_ = "the check was stopped";
            return false;
        }
        if (!ReadBlock(i)) return false;
    }
    return true;
}

bool ImageFileReader::Read(void* out, std::uint32_t length, std::uint64_t position) {
    if (version_ == 0 || position > clearBytes_ || length > clearBytes_ - position) return false;
    auto* to = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        if (position >= windowStart_ && position < windowStart_ + windowLength_) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length, windowStart_ + windowLength_ - position));
            std::memcpy(to, window_.get() + (position - windowStart_), n);
            to += n;
            position += n;
            length -= n;
            continue;
        }
        if (version_ == 2) {
            if (!ReadBlock(position / container_.blockClearBytes)) return false;
            continue;
        }
        if (length >= kWindow / 4) return ReadFileRetry(file_, to, length, position) == 1;
        const std::uint32_t fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, clearBytes_ - position));
        windowLength_ = 0;
        if (ReadFileRetry(file_, window_.get(), fill, position) != 1) return false;
        windowStart_ = position;
        windowLength_ = fill;
    }
    return true;
}

}  // namespace tav
