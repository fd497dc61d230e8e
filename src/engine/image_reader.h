// Reading an image's clear bytes at any position, whatever its version:
// a version-1 image is its clear bytes; a version-2 image is found through
// its block index, each block checked against its checksum and unpacked
// when it is first needed. Small pieces (run records, the data of small
// runs) come from one buffer, large ones of a version-1 image straight into
// the caller's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_blocks.h"

namespace tav {

class ImageFileReader {
public:
    static constexpr std::uint32_t kWindow = 1u << 20;

    explicit ImageFileReader(std::intptr_t file);
    // Reads the image's framing: for a version-2 image its header, trailer,
    // end record and index, each checked. False (see Problem) when they are
    // not sound.
    bool Open();
    int Version() const { return version_; }
    // The length of the clear bytes, and of the image itself.
    std::uint64_t ClearBytes() const { return clearBytes_; }
    std::uint64_t ImageBytes() const { return imageBytes_; }
    const ContainerHeader& Container() const { return container_; }
    const EndRecord& End() const { return end_; }
    // Whole-length read of clear bytes at `position`; false when they
    // cannot be read (Problem names the damaged block).
    bool Read(void* out, std::uint32_t length, std::uint64_t position);
    const std::string& Problem() const { return problem_; }
    // Reads every block of a version-2 image and checks it (its checksum,
    // and that it unpacks to its clear size); `stop`, polled between
    // blocks, ends it early. True for a version-1 image, which has none.
    bool CheckEveryBlock(const std::function<bool()>& stop = {});

private:
    bool ReadBlock(std::uint64_t index);

    std::intptr_t file_;
    int version_ = 0;
    std::uint64_t clearBytes_ = 0;
    std::uint64_t imageBytes_ = 0;
    ContainerHeader container_;
    EndRecord end_;
    std::string problem_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t windowStart_ = 0;
    std::uint32_t windowLength_ = 0;
    std::vector<std::uint8_t> stored_;
};

}  // namespace tav
