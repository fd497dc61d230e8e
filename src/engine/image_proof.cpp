/*
 * Proves an image in one ordered pass: ProveImage reads it in 4 MiB pieces and hands every piece
 * to the optional tap and to one ImageDigest, and, for a version-2 image, to a BlockWalk. The walk
 * gathers each block across piece boundaries and proves it with ProveBlock. The ImageFileReader,
 * opened first, gives block places from the end record; the walk asks for each block's place only
 * once the block before it is proven. The digest is read off at the end record's start for the
 * end-record check, and goes on over the rest only when the whole image must be hashed.
 */
#include "engine/image_proof.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/backup_writer.h"
#include "engine/image_reader.h"

namespace tav {
namespace {

// The image is read in pieces of this size, in order, each byte once.
constexpr std::uint32_t kPiece = 4u << 20;

// Follows the blocks of a version-2 image through the pieces as they are
// read: gathers each block's bytes and proves it once it is whole.
class BlockWalk {
public:
    // block_ holds the largest block a reader accepts, and clear_ one block's clear size, so a
    // split block and its unpacked bytes always fit.
    explicit BlockWalk(ImageFileReader& reader)
        : reader_(reader),
          block_(reader.MaxBlockBytes()),
          clear_(new std::uint8_t[reader.Container().blockClearBytes]) {}

    // An image with no blocks fails here; otherwise at_ and end_ take block 0's place, as
    // BlockRange judges it against the index.
    bool Start() { return reader_.End().blocks > 0 && reader_.BlockRange(0, &at_, &end_); }

    // The image bytes [from, from + length), which follow those given
    // before; false (see Problem) once a block is not sound.
    bool Take(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t from) {
        // Bytes from the end record on belong to no block, so the walk stops there even when the
        // piece reaches further.
        const std::uint64_t stop = std::min(from + length, reader_.EndOffset());
        // Starting at at_ + filled_ skips bytes already gathered, and the container header before
        // block 0.
        for (std::uint64_t p = std::max(from, at_ + filled_); p < stop && number_ < reader_.End().blocks;) {
            const std::uint8_t* whole = nullptr;
            // A block that starts in this piece with nothing gathered and ends inside it is proven
            // in place without a copy; e.g. a 300 KiB block at byte 64 inside the first 4 MiB
            // piece.
            if (filled_ == 0 && p == at_ && end_ <= stop) {
                // The block lies in these bytes: proven where it is.
                whole = bytes + (p - from);
                p = end_;
            } else {
                // Otherwise copy what this piece holds of the block; if the block runs past the
                // piece, the loop stops and the next Take resumes at at_ + filled_.
                const std::uint64_t n = std::min(end_ - p, stop - p);
                std::memcpy(block_.data() + filled_, bytes + (p - from), n);
                filled_ += n;
                p += n;
                if (p < end_) break;
                whole = block_.data();
            }
            if (!Prove(whole)) return false;
        }
        return true;
    }
    // Proves block number_ (its bytes at `block`) and moves on to the next.
    bool Prove(const std::uint8_t* block) {
        const std::uint32_t blockClear = reader_.Container().blockClearBytes;
        // Block n's clear bytes start at n times the block size; e.g. block 3 of 1 MiB blocks
        // starts at 3145728, and ClearBytes minus that bounds what it may hold.
        const std::uint64_t start = number_ * blockClear;
        std::uint32_t clear = 0;
        const std::uint8_t* clearAt = nullptr;
        const std::string why = ProveBlock(block, end_ - at_, number_, blockClear, reader_.ClearBytes() - start,
                                           clear_.get(), &clear, &clearAt);
        if (!why.empty()) {
            problem_ = "block " + std::to_string(number_) + " (image bytes " + std::to_string(at_) + " to " +
                       std::to_string(end_) + ") is damaged: " + why;
            return false;
        }
        ++number_;
        filled_ = 0;
        const std::uint64_t previousEnd = end_;
        // The next block's place is fetched only now, so the walk keeps one place at a time rather
        // than the whole index.
        if (number_ < reader_.End().blocks && !reader_.BlockRange(number_, &at_, &end_)) {
            problem_ = reader_.Problem();
            return false;
        }
        // BlockRange reads the index again; block n + 1 must start where block n ended when it was
        // read, or the bytes just proven do not line up with the next block.
        if (number_ < reader_.End().blocks && at_ != previousEnd) {
            problem_ = "the image's index changed while it was read";
            return false;
        }
        return true;
    }

    // False when the reading ended before the last block was whole.
    bool AllProven() const { return number_ == reader_.End().blocks; }
    const std::string& Problem() const { return problem_; }

private:
    ImageFileReader& reader_;
    std::vector<std::uint8_t> block_;
    std::unique_ptr<std::uint8_t[]> clear_;
    std::uint64_t number_ = 0;
    std::uint64_t at_ = 0, end_ = 0;  // the image bytes of block number_
    std::uint64_t filled_ = 0;
    std::string problem_;
};

}  // namespace

ImageProof ProveImage(platform::Handle file, const std::string& image, const std::function<bool()>& stop,
                      ImageDigest* tap) {
    ImageProof proof;
    ImageFileReader reader(file);
    if (!reader.Open()) {
        proof.problem = reader.Problem();
        return proof;
    }
    proof.version = reader.Version();
    std::string expected;
    // With no image name there is no checksum file; a damaged or unreadable checksum file ends the
    // proof before any image byte is read.
    proof.checksum = image.empty() ? ChecksumState::kNone : ReadChecksumFile(image, &expected);
    if (proof.checksum == ChecksumState::kMismatch || proof.checksum == ChecksumState::kUnreadable) return proof;
    const bool blocks = proof.version == 2;
    // The whole file is hashed when a checksum file must be checked, and for version 1, whose
    // follow hash covers every byte; otherwise a version-2 image is hashed only up to its end
    // record.
    const bool whole = proof.checksum == ChecksumState::kMatches || !blocks;
    const std::uint64_t size = reader.ImageBytes();
    const std::uint64_t endOffset = blocks ? reader.EndOffset() : size;
    // One hash serves both: the end record's covers the bytes before the
    // end record, the checksum file's every byte.
    ImageDigest hash;
    std::array<std::uint8_t, 16> endHash{};
    BlockWalk walk(reader);
    if (blocks && !walk.Start()) {
        proof.problem = reader.Problem();
        return proof;
    }
    std::vector<std::uint8_t> piece(kPiece);
    for (std::uint64_t at = 0; at < size;) {
        if (stop && stop()) {
            proof.stopped = true;
            // Sound already fails on stopped; marking the checksum unreadable keeps anyone from
            // reading it as matching.
            proof.checksum = ChecksumState::kUnreadable;
            return proof;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, size - at));
        if (ReadFileRetry(file, piece.data(), n, at) != 1) {
            proof.problem = "the image cannot be read at byte " + std::to_string(at);
            proof.checksum = ChecksumState::kUnreadable;
            return proof;
        }
        if (tap) tap->Update(piece.data(), n);
        if (blocks && at < endOffset) {
            // before counts the piece's bytes ahead of the end record; e.g. a 4 MiB piece at 0
            // with the end record at 1000000 gives 1000000.
            const std::uint64_t before = std::min<std::uint64_t>(n, endOffset - at);
            hash.Update(piece.data(), static_cast<std::size_t>(before));
            // Taken once the hash covers exactly bytes 0 .. E - 1; reading it leaves the stream
            // open, so hashing can go on past the end record.
            if (at + before == endOffset) endHash = hash.Bytes();
            // Bytes from the end record on join the hash only when the whole file is needed for
            // the checksum file.
            if (whole) hash.Update(piece.data() + before, static_cast<std::size_t>(n - before));
            if (!walk.Take(piece.data(), n, at)) {
                proof.problem = walk.Problem();
                return proof;
            }
        } else if (whole) {
            hash.Update(piece.data(), n);
        }
        at += n;
    }
    if (whole && proof.checksum == ChecksumState::kMatches)
        proof.checksum = hash.Hex() == expected ? ChecksumState::kMatches : ChecksumState::kMismatch;
    if (!blocks) {
        // A version-1 image's follow hash is that of every byte, the one a restore reading in
        // order must match.
        proof.followHash = hash.Bytes();
        return proof;
    }
    proof.blocksProven = walk.AllProven();
    proof.followHash = endHash;
    proof.endHashMatches = proof.followHash == reader.End().imageHash;
    if (!proof.blocksProven)
        proof.problem = "the image's blocks end before its end record";
    else if (!proof.endHashMatches)
        proof.problem = "the image's bytes do not hash to its end record's hash (it was changed, or put together "
                        "from the blocks of other images)";
    return proof;
}

}  // namespace tav
