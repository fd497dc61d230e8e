// Where an image's bytes go, strictly in order: one file (written directly,
// past the system's cache, where its file system allows), a file in parts
// of a fixed size, or a stream; with the hash of every byte put. A backup's
// writer makes its own; a disk backup gives one to every partition's
// writer, whose images follow one another in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/device_io.h"

namespace tav {

class ImageOut;

class ImageSink {
public:
    // Part 2, 3, … as the one before fills: its open file, or
    // kInvalidHandle with the reason.
    using NextPart = std::function<platform::Handle(std::uint32_t part, std::string* why)>;

    // Into `file` from its first byte: a pipe when `stream`; in parts of
    // `partBytes` (0: one file) asked of `nextPart`.
    ImageSink(platform::Handle file, bool stream, std::uint64_t partBytes = 0, NextPart nextPart = {});
    ~ImageSink();
    ImageSink(const ImageSink&) = delete;
    ImageSink& operator=(const ImageSink&) = delete;

    // False when the bytes could not be written (Problem says why when a
    // part could not be made; otherwise the system's error stands).
    bool Put(const void* data, std::uint32_t length);
    // Writes out what is gathered; a file written directly keeps a partial
    // last block gathered unless this is the end.
    bool Flush(bool end);
    // Bytes put so far: where the next byte lands in the whole image.
    std::uint64_t Position() const { return position_; }
    // The XXH3-128 of every byte put, as the checksum file holds it.
    std::string DigestHex() const;
    const std::string& Problem() const { return problem_; }
    // True once a write failed because the file system had no room left.
    bool DiskFull() const { return full_; }

private:
    bool NextFile();
    // Notes why a write failed; false.
    bool WriteFailed();

    bool stream_;
    platform::Handle file_;
    std::uint64_t partBytes_;
    NextPart nextPart_;
    std::unique_ptr<ImageOut> out_;
    struct Digest;
    std::unique_ptr<Digest> digest_;
    std::uint32_t part_ = 1;
    std::uint64_t inPart_ = 0;
    std::uint64_t position_ = 0;
    std::string problem_;
    bool full_ = false;
};

}  // namespace tav
