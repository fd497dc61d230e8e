// Reading an image's clear bytes at any position, whatever its version:
// a version-1 image is its clear bytes; a version-2 image is found through
// its block index, each block checked against its checksum and unpacked
// when it is first needed. Small pieces (run records, the data of small
// runs) come from one buffer, large ones of a version-1 image straight into
// the caller's memory. Nothing is held in proportion to a count the image
// gives: the index is judged at Open a piece at a time and read again a
// page at a time as blocks are needed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_blocks.h"
#include "engine/image_digest.h"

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
    // The end record's counts and hash (version 2).
    const EndRecord& End() const { return end_; }
    // Where the end record starts (version 2).
    std::uint64_t EndOffset() const { return endOffset_; }
    // Whole-length read of clear bytes at `position`; false when they
    // cannot be read (Problem names the damaged block).
    bool Read(void* out, std::uint32_t length, std::uint64_t position);
    const std::string& Problem() const { return problem_; }
    // The image bytes block `i` takes, [*at, *end), from the index, judged
    // again as they are read (version 2).
    bool BlockRange(std::uint64_t i, std::uint64_t* at, std::uint64_t* end);
    // The most image bytes a block can take, header included.
    std::uint64_t MaxBlockBytes() const;

    // From now on, while the clear bytes are read strictly in order, hashes
    // (XXH3-128) every stored byte the reads take: of a version-2 image the
    // container header and each block as read, of a version-1 image every
    // byte. Call it before the first Read.
    void FollowImageHash();
    // Whether the reads took every stored byte in order (of a version-2
    // image each block once, from the first to the last; of a version-1
    // image every byte of the file) and those hash to `expected` (and, of a
    // version-2 image, to its end record's hash): the image read is the
    // one proven before.
    bool ImageHashMatches(const std::array<std::uint8_t, 16>& expected) const;

private:
    bool ReadBlock(std::uint64_t index);
    bool IndexEntry(std::uint64_t i, std::uint64_t* at);
    bool ReadStored(void* out, std::uint32_t length, std::uint64_t position);

    std::intptr_t file_;
    int version_ = 0;
    std::uint64_t clearBytes_ = 0;
    std::uint64_t imageBytes_ = 0;
    std::uint64_t endOffset_ = 0;
    ContainerHeader container_;
    std::array<std::uint8_t, kContainerHeaderBytes> headerBytes_{};
    EndRecord end_;
    std::string problem_;
    std::unique_ptr<std::uint8_t[]> window_;
    const std::uint8_t* windowAt_ = nullptr;  // the window's bytes: in window_, or a plain block in stored_
    std::uint64_t windowStart_ = 0;
    std::uint32_t windowLength_ = 0;
    std::vector<std::uint8_t> stored_;

    // A few pages of the index, the oldest replaced first.
    static constexpr std::uint32_t kIndexPageEntries = 512;
    static constexpr int kIndexPages = 4;
    struct IndexPage {
        std::uint64_t number = ~0ull;
        std::array<std::uint64_t, kIndexPageEntries> entries{};
    };
    std::unique_ptr<IndexPage[]> pages_;
    int nextPage_ = 0;

    // The hash of what the reads took, while they take it in order.
    std::unique_ptr<ImageDigest> follow_;
    std::uint64_t followNext_ = 0;  // the next block, or file byte of a version-1 image
    bool followBroken_ = false;
};

}  // namespace tav
