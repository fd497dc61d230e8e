// Reading a version-2 image that arrives as a stream (a pipe): strictly in
// order, each block checked as it arrives (its number, sizes, checksum, and
// that it unpacks to exactly its clear size), and at the end the end record
// against everything read, the whole-image hash included. Nothing can be
// read twice, so a damaged or cut stream is found where it happens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_blocks.h"
#include "engine/image_digest.h"

namespace tav {

class ImageStreamReader {
public:
    explicit ImageStreamReader(std::intptr_t stream);
    // What every read asks while it waits for bytes (about ten times a
    // second): true ends the read, and the reader reports it was stopped.
    // Set by whoever reads next (the restore's first step, then its
    // transfer).
    void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }
    bool Stopped() const { return stopped_; }
    // Reads and checks the image's header; false (see Problem) when the
    // stream is not a version-2 image.
    bool Start();
    const ContainerHeader& Container() const { return container_; }
    // The image's own 40-byte header (its first clear bytes), read once.
    bool ImageHeader(std::array<std::uint8_t, 40>* header);
    // The next `length` clear bytes; false when the stream is damaged, cut
    // short, or its clear bytes end first.
    bool Read(void* out, std::uint32_t length);
    // True once every clear byte has been read (the end record is next).
    bool AtEnd();
    // Clear bytes of the block at hand not read yet (after AtEnd said
    // false, at least one).
    std::uint32_t Buffered() const { return clearLength_ - clearAt_; }
    // Reads the end record and trailer and checks them against what was
    // read (`runs` run records with `dataBytes` of data); the stream must
    // end there.
    bool Finish(std::uint64_t runs, std::uint64_t dataBytes);
    const std::string& Problem() const { return problem_; }
    std::uint64_t ClearRead() const { return clearRead_; }
    // An image followed by others in the same stream (the parts of a disk
    // image): Finish leaves what comes after its trailer unread.
    void FollowedByMore() { followed_ = true; }
    // The image bytes read so far (all of it, once finished), and its end
    // record's hash once Finish has proven it.
    std::uint64_t ImageRead() const { return position_; }
    const std::array<std::uint8_t, 16>& EndHash() const { return endHash_; }

private:
    bool Take(void* out, std::uint32_t length);
    bool NextBlock();

    std::intptr_t stream_;
    std::function<bool()> stop_;
    bool stopped_ = false;
    ContainerHeader container_;
    ImageDigest digest_;
    std::uint64_t position_ = 0;  // image bytes taken so far
    std::uint64_t clearRead_ = 0;
    std::uint64_t blocks_ = 0;
    std::vector<std::uint64_t> offsets_;
    bool lastBlock_ = false;  // a block shorter than the block size was read
    bool endNext_ = false;    // the end record's magic has been taken
    std::uint8_t peek_[4] = {};
    std::vector<std::uint8_t> stored_;
    std::unique_ptr<std::uint8_t[]> clear_;
    std::uint32_t clearLength_ = 0;
    std::uint32_t clearAt_ = 0;
    std::string problem_;
    bool headerRead_ = false;
    bool followed_ = false;
    std::array<std::uint8_t, 16> endHash_{};
    std::array<std::uint8_t, 40> header_{};
};

}  // namespace tav
