#include "engine/image_blocks.h"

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
    PutLe64(&b[56], Hash(b.data(), 56));
    return b;
}

bool DecodeContainerHeader(const std::uint8_t* b, ContainerHeader* h, std::string* problem) {
    if (!IsContainerMagic(b)) return *problem = "the image does not start with an image header", false;
    if (Le64(b + 56) != Hash(b, 56)) return *problem = "the image header is damaged (its checksum differs)", false;
    h->version = Le32(b + 8);
    h->flags = Le32(b + 12);
    h->blockClearBytes = Le32(b + 16);
    h->dataToPlace = Le64(b + 20);
    h->mftRecords = Le64(b + 28);
    if (h->version != kImageVersion2)
        return *problem = "the image is of format version " + std::to_string(h->version) + ", which this program does not know",
               false;
    if ((h->flags & ~kImageFlagRaw) != 0) return *problem = "the image header has flags this program does not know", false;
    for (int i = 36; i < 56; ++i)
        if (b[i] != 0) return *problem = "the image header has fields this program does not know", false;
    const std::uint32_t c = h->blockClearBytes;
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
    PutLe64(&b[24], BlockChecksum(b.data(), 24, stored, h.storedBytes));
    return b;
}

bool DecodeBlockHeader(const std::uint8_t* b, BlockHeader* h) {
    if (std::memcmp(b, kBlockMagic, 4) != 0) return false;
    const std::uint32_t storage = Le32(b + 4);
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
    const std::uint64_t clear = std::min<std::uint64_t>(blockClearBytes, clearLeft);
    if (h.clearBytes == 0 || h.clearBytes != clear)
        return block + " says it holds " + std::to_string(h.clearBytes) + " bytes, not " + std::to_string(clear);
    const std::uint64_t most = h.storage == BlockStorage::kPlain ? h.clearBytes : platform::CompressedBound(h.clearBytes);
    if (h.storedBytes == 0 || h.storedBytes > most || (h.storage == BlockStorage::kPlain && h.storedBytes != h.clearBytes))
        return block + " says it takes " + std::to_string(h.storedBytes) + " bytes, which cannot be";
    return "";
}

std::uint64_t EndBytes(std::uint64_t blocks) { return kEndRecordBytes + 8 * blocks + kTrailerBytes; }

std::vector<std::uint8_t> EncodeEnd(const EndRecord& end, std::uint64_t endOffset) {
    std::vector<std::uint8_t> b(EndBytes(end.blockOffsets.size()));
    std::memcpy(b.data(), kEndMagic, 4);
    PutLe64(&b[8], end.clearBytes);
    PutLe64(&b[16], end.blockOffsets.size());
    PutLe64(&b[24], end.runs);
    PutLe64(&b[32], end.dataBytes);
    std::memcpy(&b[40], end.imageHash.data(), 16);
    std::size_t at = kEndRecordBytes;
    for (std::uint64_t o : end.blockOffsets) {
        PutLe64(&b[at], o);
        at += 8;
    }
    PutLe64(&b[at], endOffset);
    PutLe64(&b[at + 8], Hash(b.data(), at + 8));
    std::memcpy(&b[at + 16], kTrailerMagic, 8);
    return b;
}

bool DecodeTrailer(const std::uint8_t* b, std::uint64_t* endOffset) {
    if (std::memcmp(b + 16, kTrailerMagic, 8) != 0) return false;
    *endOffset = Le64(b);
    return true;
}

bool DecodeEnd(const std::uint8_t* b, std::uint64_t length, std::uint64_t endOffset, std::uint32_t blockClearBytes,
               EndRecord* end, std::string* problem) {
    if (length < EndBytes(0) || std::memcmp(b, kEndMagic, 4) != 0 || Le32(b + 4) != 0)
        return *problem = "the image's end record is missing or damaged", false;
    end->clearBytes = Le64(b + 8);
    end->blocks = Le64(b + 16);
    end->runs = Le64(b + 24);
    end->dataBytes = Le64(b + 32);
    std::memcpy(end->imageHash.data(), b + 40, 16);
    if (end->blocks > (length - EndBytes(0)) / 8 || EndBytes(end->blocks) != length)
        return *problem = "the image's end record counts " + std::to_string(end->blocks) + " blocks, which its size denies", false;
    const std::size_t at = kEndRecordBytes + 8 * end->blocks;
    if (Le64(b + at) != endOffset || Le64(b + at + 8) != Hash(b, at + 8))
        return *problem = "the image's end record is damaged (its checksum differs)", false;
    if (end->clearBytes == 0 || (end->clearBytes + blockClearBytes - 1) / blockClearBytes != end->blocks)
        return *problem = "the image's end record gives " + std::to_string(end->clearBytes) + " bytes in " +
                          std::to_string(end->blocks) + " blocks",
               false;
    end->blockOffsets.resize(end->blocks);
    std::uint64_t previous = 0;
    for (std::uint64_t i = 0; i < end->blocks; ++i) {
        const std::uint64_t o = Le64(b + kEndRecordBytes + 8 * i);
        const bool first = i == 0;
        if ((first && o != kContainerHeaderBytes) || (!first && o < previous + kBlockHeaderBytes + 1) ||
            o > endOffset - kBlockHeaderBytes - 1)
            return *problem = "the image's index puts block " + std::to_string(i) + " at byte " + std::to_string(o) +
                              ", outside its place",
                   false;
        end->blockOffsets[i] = previous = o;
    }
    return true;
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
