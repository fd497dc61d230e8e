/*
 * Encodes, decodes and judges the pieces of a version-2 image container. A container is a
 * checksummed header, then numbered blocks whose headers carry a checksum over their stored bytes,
 * then an end record listing each block's offset, followed by a trailer pointing back at that
 * record. Readers find the end record through the trailer and check it with EndJudge, either at
 * once through DecodeEnd or fed in pieces. They then prove each block with ProveBlock against the
 * number and size the end record implies.
 */
#include "engine/image_blocks.h"

#include <algorithm>
#include <cstring>

#include "engine/image_digest.h"
#include "platform/byte_order.h"
#include "platform/compression.h"

namespace tav {
namespace {

constexpr std::uint8_t kContainerMagic[8] = {'T', 'A', 'V', 'I', 'M', 'A', 'G', 'E'};
constexpr std::uint8_t kBlockMagic[4] = {'B', 'L', 'K', '2'};
constexpr std::uint8_t kEndMagic[4] = {'E', 'N', 'D', '2'};
constexpr std::uint8_t kTrailerMagic[8] = {'T', 'A', 'V', 'I', 'E', 'N', 'D', '2'};

// A checksum over a single span, with no second part.
std::uint64_t Hash(const std::uint8_t* bytes, std::size_t length) { return BlockChecksum(bytes, length, nullptr, 0); }

}  // namespace

bool IsContainerMagic(const std::uint8_t* bytes) { return std::memcmp(bytes, kContainerMagic, 8) == 0; }

std::array<std::uint8_t, kContainerHeaderBytes> EncodeContainerHeader(const ContainerHeader& h) {
    std::array<std::uint8_t, kContainerHeaderBytes> b{};
    std::memcpy(b.data(), kContainerMagic, 8);
    PutLe32(&b[8], h.version);
    PutLe32(&b[12], h.flags);
    PutLe32(&b[16], h.blockClearBytes);
    PutLe64(&b[20], h.dataToPlace);
    PutLe64(&b[28], h.mftRecords);
    // The header's last 8 bytes hash its first 56, the magic and the reserved zeros included.
    PutLe64(&b[56], Hash(b.data(), 56));
    return b;
}

bool DecodeContainerHeader(const std::uint8_t* b, ContainerHeader* h, std::string* problem) {
    if (!IsContainerMagic(b)) return *problem = "the image does not start with an image header", false;
    // The checksum is checked before any field is read, so a damaged header is reported as damaged
    // rather than by an odd field.
    if (Le64(b + 56) != Hash(b, 56)) return *problem = "the image header is damaged (its checksum differs)", false;
    h->version = Le32(b + 8);
    h->flags = Le32(b + 12);
    h->blockClearBytes = Le32(b + 16);
    h->dataToPlace = Le64(b + 20);
    h->mftRecords = Le64(b + 28);
    if (h->version != kImageVersion2)
        return *problem = "the image is of format version " + std::to_string(h->version) + ", which this program does not know",
               false;
    // Flags must be none or exactly one known value; a combination is refused.
    if (h->flags != 0 && h->flags != kImageFlagRaw && h->flags != kImageFlagDiskHead && h->flags != kImageFlagDiskIndex)
        return *problem = "the image header has flags this program does not know", false;
    for (int i = 36; i < 56; ++i)
        if (b[i] != 0) return *problem = "the image header has fields this program does not know", false;
    const std::uint32_t c = h->blockClearBytes;
    // c & (c - 1) is zero only for powers of two, so 3000 fails; a power of two must still lie
    // within the bounds.
    if (c < kBlockClearMin || c > kBlockClearMax || (c & (c - 1)) != 0)
        return *problem = "the image header gives blocks of " + std::to_string(c) + " bytes", false;
    return true;
}

std::array<std::uint8_t, kBlockHeaderBytes> EncodeBlockHeader(BlockHeader h, const void* stored) {
    std::array<std::uint8_t, kBlockHeaderBytes> b{};
    std::memcpy(b.data(), kBlockMagic, 4);
    PutLe32(&b[4], static_cast<std::uint32_t>(h.storage));
    PutLe64(&b[8], h.number);
    PutLe32(&b[16], h.storedBytes);
    PutLe32(&b[20], h.clearBytes);
    // The checksum covers the header's first 24 bytes and the stored payload, so BlockIntact
    // notices a change to either.
    PutLe64(&b[24], BlockChecksum(b.data(), 24, stored, h.storedBytes));
    return b;
}

bool DecodeBlockHeader(const std::uint8_t* b, BlockHeader* h) {
    if (std::memcmp(b, kBlockMagic, 4) != 0) return false;
    const std::uint32_t storage = Le32(b + 4);
    // Storage values above 1 are refused before the cast to BlockStorage.
    if (storage > 1) return false;
    h->storage = static_cast<BlockStorage>(storage);
    h->number = Le64(b + 8);
    h->storedBytes = Le32(b + 16);
    h->clearBytes = Le32(b + 20);
    h->checksum = Le64(b + 24);
    return true;
}

bool BlockIntact(const std::uint8_t* header, const void* stored, std::uint32_t storedBytes) {
    return BlockChecksum(header, 24, stored, storedBytes) == Le64(header + 24);
}

std::string JudgeBlockHeader(const BlockHeader& h, std::uint64_t expectedNumber, std::uint32_t blockClearBytes,
                             std::uint64_t clearLeft) {
    const std::string block = "block " + std::to_string(expectedNumber);
    if (h.number != expectedNumber) return block + " carries the number " + std::to_string(h.number);
    // Every block holds a full blockClearBytes except the last, which holds what is left: with
    // blocks of 4096 and 1000 bytes left, the block must say 1000.
    const std::uint64_t clear = std::min<std::uint64_t>(blockClearBytes, clearLeft);
    if (h.clearBytes == 0 || h.clearBytes != clear)
        return block + " says it holds " + std::to_string(h.clearBytes) + " bytes, not " + std::to_string(clear);
    // A plain block stores exactly its clear bytes; a compressed one may store at most the
    // compressor's bound for them.
    const std::uint64_t most = h.storage == BlockStorage::kPlain ? h.clearBytes : platform::CompressedBound(h.clearBytes);
    if (h.storedBytes == 0 || h.storedBytes > most || (h.storage == BlockStorage::kPlain && h.storedBytes != h.clearBytes))
        return block + " says it takes " + std::to_string(h.storedBytes) + " bytes, which cannot be";
    return "";
}

// The end record's fixed part, plus one 8-byte offset per block, plus the trailer.
std::uint64_t EndBytes(std::uint64_t blocks) { return kEndRecordBytes + 8 * blocks + kTrailerBytes; }

std::uint64_t SmallestImageBytes(std::uint64_t clearBytes, bool compressed) {
    const std::uint64_t blocks = clearBytes / kBlockClearBytes + (clearBytes % kBlockClearBytes != 0 ? 1 : 0);
    // A compressed block is counted as one stored byte, the least it can take, so the figure is a
    // floor however well the data compresses.
    return kContainerHeaderBytes + blocks * kBlockHeaderBytes + (compressed ? blocks : clearBytes) + EndBytes(blocks);
}

std::vector<std::uint8_t> EncodeEnd(const EndRecord& end, const std::vector<std::uint64_t>& blockOffsets,
                                    std::uint64_t endOffset) {
    std::vector<std::uint8_t> b(EndBytes(blockOffsets.size()));
    std::memcpy(b.data(), kEndMagic, 4);
    PutLe64(&b[8], end.clearBytes);
    PutLe64(&b[16], blockOffsets.size());
    PutLe64(&b[24], end.runs);
    PutLe64(&b[32], end.dataBytes);
    std::memcpy(&b[40], end.imageHash.data(), 16);
    std::size_t at = kEndRecordBytes;
    for (std::uint64_t o : blockOffsets) {
        PutLe64(&b[at], o);
        at += 8;
    }
    // The trailer holds the end record's own offset, then the checksum of every byte before the
    // checksum field, then the magic.
    PutLe64(&b[at], endOffset);
    PutLe64(&b[at + 8], Hash(b.data(), at + 8));
    std::memcpy(&b[at + 16], kTrailerMagic, 8);
    return b;
}

bool DecodeTrailer(const std::uint8_t* b, std::uint64_t* endOffset) {
    // The trailer's magic sits 16 bytes in, after the end offset and the checksum.
    if (std::memcmp(b + 16, kTrailerMagic, 8) != 0) return false;
    *endOffset = Le64(b);
    return true;
}

std::string JudgeBlockPlace(std::uint64_t i, std::uint64_t at, std::uint64_t previous, std::uint64_t endOffset) {
    const bool first = i == 0;
    // Block 0 must sit right after the container header. Each later block must lie at least a
    // block header and one stored byte past the previous one, and every block must leave that much
    // room before the end record. The test on `previous` keeps the addition from wrapping.
    if ((first && at != kContainerHeaderBytes) || (!first && (previous > ~0ull - kBlockHeaderBytes - 1 ||
                                                              at < previous + kBlockHeaderBytes + 1)) ||
        endOffset < kBlockHeaderBytes + 1 || at > endOffset - kBlockHeaderBytes - 1)
        return "the image's index puts block " + std::to_string(i) + " at byte " + std::to_string(at) +
               ", outside its place";
    return "";
}

EndJudge::EndJudge(std::uint64_t endOffset, std::uint64_t endLength, std::uint32_t blockClearBytes)
    : endOffset_(endOffset), endLength_(endLength), blockClearBytes_(blockClearBytes) {}

bool EndJudge::Begin(const std::uint8_t* b) {
    // The four bytes after the magic must be zero.
    if (endLength_ < EndBytes(0) || std::memcmp(b, kEndMagic, 4) != 0 || Le32(b + 4) != 0)
        return problem_ = "the image's end record is missing or damaged", false;
    end_.clearBytes = Le64(b + 8);
    end_.blocks = Le64(b + 16);
    end_.runs = Le64(b + 24);
    end_.dataBytes = Le64(b + 32);
    std::memcpy(end_.imageHash.data(), b + 40, 16);
    // Every block takes a header and a byte at least, between the container
    // header and the end record: a count beyond that is denied before any
    // of its index is read.
    const std::uint64_t room = endOffset_ < kContainerHeaderBytes ? 0 : (endOffset_ - kContainerHeaderBytes) / (kBlockHeaderBytes + 1);
    // The first test bounds the count before EndBytes multiplies it, so the size comparison after
    // it cannot wrap.
    if (end_.blocks > (endLength_ - EndBytes(0)) / 8 || EndBytes(end_.blocks) != endLength_ || end_.blocks > room)
        return problem_ = "the image's end record counts " + std::to_string(end_.blocks) + " blocks, which its size denies",
               false;
    const std::uint64_t c = end_.clearBytes;
    // The clear size must need exactly the block count: 10 bytes in blocks of 4 need 3.
    if (c == 0 || c / blockClearBytes_ + (c % blockClearBytes_ != 0) != end_.blocks)
        return problem_ = "the image's end record gives " + std::to_string(c) + " bytes in " +
                          std::to_string(end_.blocks) + " blocks",
               false;
    hash_.Update(b, kEndRecordBytes);
    return true;
}

bool EndJudge::Feed(const std::uint8_t* bytes, std::size_t length) {
    if (!problem_.empty()) return false;
    const std::uint64_t indexBytes = 8 * end_.blocks;
    const std::uint64_t rest = endLength_ - kEndRecordBytes;
    // rest - fed_ is what the record still expects; feeding more than that fails.
    if (length > rest - fed_) return problem_ = "the image's end record is longer than its count says", false;
    // The checksum covers all but the trailer's last 16 bytes.
    const std::uint64_t hashed = rest - 16;
    if (fed_ < hashed) hash_.Update(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(length, hashed - fed_)));
    for (std::size_t k = 0; k < length; ++k, ++fed_) {
        if (fed_ < indexBytes) {
            // An offset may arrive split across calls. entry_ gathers its 8 bytes, and the offset
            // is judged once its last byte is in, in index order, each against the one before.
            entry_[fed_ % 8] = bytes[k];
            if (fed_ % 8 != 7) continue;
            const std::uint64_t i = fed_ / 8;
            const std::uint64_t at = Le64(entry_);
            problem_ = JudgeBlockPlace(i, at, previous_, endOffset_);
            if (!problem_.empty()) return false;
            previous_ = at;
        } else {
            trailer_[fed_ - indexBytes] = bytes[k];
        }
    }
    return true;
}

bool EndJudge::Finish() {
    if (!problem_.empty()) return false;
    if (fed_ != endLength_ - kEndRecordBytes) return problem_ = "the image's end record is cut short", false;
    // The trailer must point back at the offset the record was found at, carry the running hash,
    // and end with the magic.
    if (Le64(trailer_) != endOffset_ || Le64(trailer_ + 8) != hash_.Value() || std::memcmp(trailer_ + 16, kTrailerMagic, 8) != 0)
        return problem_ = "the image's end record is damaged (its checksum differs)", false;
    return true;
}

bool DecodeEnd(const std::uint8_t* b, std::uint64_t length, std::uint64_t endOffset, std::uint32_t blockClearBytes,
               EndRecord* end, std::vector<std::uint64_t>* blockOffsets, std::string* problem) {
    EndJudge judge(endOffset, length, blockClearBytes);
    // A record shorter than its fixed part is refused before Begin reads it.
    const bool sound = length >= kEndRecordBytes && judge.Begin(b) &&
                       judge.Feed(b + kEndRecordBytes, static_cast<std::size_t>(length - kEndRecordBytes)) && judge.Finish();
    if (!sound) {
        *problem = length < kEndRecordBytes ? "the image's end record is missing or damaged" : judge.Problem();
        return false;
    }
    *end = judge.End();
    blockOffsets->resize(end->blocks);
    // The offsets are read again from `b`, where Feed has already judged each one.
    for (std::uint64_t i = 0; i < end->blocks; ++i) (*blockOffsets)[i] = Le64(b + kEndRecordBytes + 8 * i);
    return true;
}

std::string ProveBlock(const std::uint8_t* block, std::uint64_t length, std::uint64_t number,
                       std::uint32_t blockClearBytes, std::uint64_t clearLeft, std::uint8_t* clear,
                       std::uint32_t* clearBytes, const std::uint8_t** clearAt) {
    BlockHeader h;
    if (length < kBlockHeaderBytes || !DecodeBlockHeader(block, &h)) return "its header is not a block header";
    std::string why = JudgeBlockHeader(h, number, blockClearBytes, clearLeft);
    if (!why.empty()) return why;
    // The stored size must match `length`, the span the caller gives for this block.
    if (h.storedBytes != length - kBlockHeaderBytes) return "its length differs from the index";
    // The checksum is checked before unpacking, so damaged bytes never reach the decompressor.
    if (!BlockIntact(block, block + kBlockHeaderBytes, h.storedBytes)) return "its checksum differs";
    if (h.storage == BlockStorage::kPlain) {
        if (h.storedBytes != h.clearBytes) return "it does not unpack";
        *clearAt = block + kBlockHeaderBytes;
    } else {
        // A compressed block unpacks into `clear`, which must hold h.clearBytes.
        if (!UnpackBlock(h, block + kBlockHeaderBytes, clear)) return "it does not unpack";
        *clearAt = clear;
    }
    *clearBytes = h.clearBytes;
    return "";
}

bool UnpackBlock(const BlockHeader& h, const std::uint8_t* stored, std::uint8_t* out) {
    if (h.storage == BlockStorage::kPlain) {
        if (h.storedBytes != h.clearBytes) return false;
        std::memcpy(out, stored, h.clearBytes);
        return true;
    }
    return platform::DecompressBlock(stored, h.storedBytes, out, h.clearBytes);
}

}  // namespace tav
