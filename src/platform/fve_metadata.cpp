/*
 * Checks a BitLocker volume's FVE metadata from raw bytes and returns "" when it is sound, or a
 * phrase for the first problem found. JudgeFveMetadata checks the boot sector and takes the three
 * block offsets from it, or from the first block when all three are zero. It then passes each
 * block in turn to JudgeBlock, which checks the block header against those offsets and a version
 * shared across the three calls. JudgeBlock then bounds the metadata header, and JudgeEntries
 * walks the entries recursively. Every byte comes through the caller's FveRead.
 */
#include "platform/fve_metadata.h"

#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace tav::platform {

namespace {

constexpr char kSignature[] = "-FVE-FS-";
// Offsets from a block's start: the metadata header begins at 0x40 and the entries at 0x70.
constexpr std::size_t kBlockHeader = 0x40;     // the block header, then the metadata header
constexpr std::size_t kMetadataHeader = 0x30;  // then the entries
constexpr std::size_t kEntryHeader = 8;        // size, entry type, value type, status
// Top-level entries are judged at depth 0, so eight levels of nesting pass and a ninth is refused.
constexpr int kNestingLimit = 8;
constexpr std::uint16_t kVirtualization = 15;  // a value with an extended part of its own size

// The fixed part of each kind of value, and whether entries nest inside
// it: the kinds Windows writes. An entry of any other kind is refused.
struct ValueKind {
    std::uint16_t header;
    bool nests;
};
// Indexed by the 16-bit value type at byte 4 of an entry. With 20 kinds, any type of 20 or more is
// refused. Every fixed part is at least 8 bytes, so an accepted entry is never shorter than its
// own header.
constexpr ValueKind kValueKinds[] = {
    {8, false},    {0xc, false}, {8, false},  {0x1c, true}, {0xc, true},  {0x24, false}, {0xc, false},
    {8, false},    {0x24, true}, {0x20, true}, {0x2c, true}, {0x34, false}, {8, false},  {8, false},
    {8, false},    {0x18, false}, {0xc, false}, {0xc, false}, {0x1c, false}, {0xc, false},
};
constexpr std::size_t kValueKindCount = sizeof kValueKinds / sizeof kValueKinds[0];

const char* Ordinal(int i) {
    static const char* const names[] = {"first", "second", "third"};
    return names[i];
}

// The entries filling [begin, end) of `block`, each within its bounds and
// together filling it exactly.
std::string JudgeEntries(const std::uint8_t* block, std::size_t begin, std::size_t end, int depth) {
    // Returns the first problem depth-first, so a nested problem ends the whole walk.
    if (depth > kNestingLimit) return "entries nest deeper than " + std::to_string(kNestingLimit);
    std::size_t at = begin;
    while (at < end) {
        const std::string where = "the entry at byte " + std::to_string(at) + " of the block";
        if (end - at < kEntryHeader) return where + " is cut short";
        const std::uint16_t size = Le16(block + at);
        const std::uint16_t kind = Le16(block + at + 4);
        if (kind >= kValueKindCount) return where + " is of an unknown kind (" + std::to_string(kind) + ")";
        const ValueKind& k = kValueKinds[kind];
        // The size is at least 8 here, so `at` always advances and the loop ends. Comparing with
        // end - at avoids overflow: with 0x30 bytes left, a kind-0 entry claiming 0x40 is refused.
        if (size < k.header || size > end - at)
            return where + " claims " + std::to_string(size) + " bytes (it needs at least " + std::to_string(k.header) +
                   " and has " + std::to_string(end - at) + ")";
        // Entries nested after the fixed part must fill the rest of this entry's size exactly.
        if (k.nests) {
            std::string nested = JudgeEntries(block, at + k.header, at + size, depth + 1);
            if (!nested.empty()) return nested;
        } else if (kind == kVirtualization && size > k.header) {
            // The part past the 0x18-byte fixed part needs 4 bytes of its own, and the 16-bit size
            // at its byte 2 may not exceed that part.
            if (size - k.header < 4 || Le16(block + at + k.header + 2) > size - k.header)
                return where + " has an extended part larger than itself";
        }
        at += size;
    }
    return {};
}

// One metadata block: its header, which must name the same three blocks as
// the boot sector, and the metadata inside it.
std::string JudgeBlock(int i, const std::uint64_t (&offsets)[3], std::uint64_t volumeBytes, const FveRead& read,
                       int* version) {
    const std::string name = std::string("the ") + Ordinal(i) + " metadata block";
    const std::uint64_t offset = offsets[i];
    // offset > volumeBytes is tested first so the subtraction cannot wrap, and 0x70 bytes must
    // remain for both headers read next.
    if (offset == 0 || offset > volumeBytes || volumeBytes - offset < kBlockHeader + kMetadataHeader)
        return name + " lies outside the volume (at byte " + std::to_string(offset) + ")";
    std::uint8_t head[kBlockHeader + kMetadataHeader];
    if (!read(offset, head, sizeof head)) return name + " cannot be read";
    if (std::memcmp(head, kSignature, 8) != 0) return name + " has no FVE signature";
    const std::uint16_t blockVersion = Le16(head + 0xa);
    if (blockVersion != 1 && blockVersion != 2) return name + " is of an unknown version (" + std::to_string(blockVersion) + ")";
    // *version is 0 until the first block sets it, and the other two blocks must match it; this
    // relies on the blocks being judged in order.
    if (*version != 0 && blockVersion != *version) return name + "'s version differs from the first block's";
    *version = blockVersion;
    // Version 2 counts the 16-bit size in 16-byte units, up to kFveBlockLimit, while version 1
    // counts bytes.
    const std::size_t blockBytes = blockVersion == 2 ? Le16(head + 8) * std::size_t{16} : Le16(head + 8);
    if (blockBytes < sizeof head) return name + "'s size (" + std::to_string(blockBytes) + " bytes) is too small";
    if (volumeBytes - offset < blockBytes) return name + " runs past the end of the volume";
    for (int j = 0; j < 3; ++j)
        if (Le64(head + 0x20 + 8 * j) != offsets[j])
            return name + " names another " + Ordinal(j) + " block than the boot sector (" +
                   std::to_string(Le64(head + 0x20 + 8 * j)) + " instead of " + std::to_string(offsets[j]) + ")";
    if (Le64(head + 0x10) == 0) return name + " gives the volume no size";

    // The whole block is read again from its start, and the checks below use only this second
    // read.
    std::vector<std::uint8_t> block(blockBytes);
    if (!read(offset, block.data(), block.size())) return name + " cannot be read";
    const std::uint8_t* meta = block.data() + kBlockHeader;
    const std::uint32_t size = Le32(meta);
    const std::uint32_t headerSize = Le32(meta + 8);
    const std::uint32_t copySize = Le32(meta + 0xc);
    if (headerSize != kMetadataHeader) return name + "'s metadata header claims " + std::to_string(headerSize) + " bytes";
    if (size < kMetadataHeader || size > blockBytes - kBlockHeader)
        return name + "'s metadata claims " + std::to_string(size) + " bytes in a block of " + std::to_string(blockBytes);
    if (copySize > size) return name + "'s metadata claims a copy larger than itself";
    // The block holds the metadata and its 8-byte check, in whole units of
    // 16 bytes: a block size that disagrees with the metadata's is a
    // damaged header, whichever of the two is wrong.
    const std::size_t least = (kBlockHeader + size + 15) / 16 * 16;
    // Example: metadata of 0x100 bytes gives least 0x140 and most 0x150, so a version-2 block of
    // either size passes.
    const std::size_t most = (kBlockHeader + size + 8 + 15) / 16 * 16;
    if (blockVersion == 2 && (blockBytes < least || blockBytes > most))
        return name + "'s size (" + std::to_string(blockBytes) + " bytes) disagrees with its metadata's (" +
               std::to_string(size) + " bytes)";
    // Entries end where the metadata's claimed size ends, not at the block's end.
    std::string entries = JudgeEntries(block.data(), kBlockHeader + kMetadataHeader, kBlockHeader + size, 0);
    return entries.empty() ? std::string() : name + ": " + entries;
}

}  // namespace

std::string JudgeFveMetadata(const std::uint8_t* boot, std::uint64_t volumeBytes, const FveRead& read) {
    if (std::memcmp(boot + 3, kSignature, 8) != 0) return "its boot sector has no FVE signature";
    const std::uint16_t sectorBytes = Le16(boot + 0xb);
    if (sectorBytes != 512 && sectorBytes != 1024 && sectorBytes != 2048 && sectorBytes != 4096)
        return "its boot sector gives a sector size of " + std::to_string(sectorBytes) + " bytes";
    std::uint64_t offsets[3] = {Le64(boot + 0xb0), Le64(boot + 0xb8), Le64(boot + 0xc0)};
    if (offsets[0] == 0 && offsets[1] == 0 && offsets[2] == 0) {
        // The oldest volumes give the cluster of their first block only;
        // that block names all three.
        const std::uint8_t sectorsPerCluster = boot[0xd];
        const std::uint64_t cluster = Le64(boot + 0x38);
        if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0)
            return "its boot sector gives " + std::to_string(sectorsPerCluster) + " sectors a cluster";
        const std::uint64_t clusterBytes = std::uint64_t{sectorBytes} * sectorsPerCluster;
        // Bounding cluster by volumeBytes / clusterBytes keeps cluster * clusterBytes from
        // overflowing and no further than the volume's end.
        if (cluster == 0 || cluster > volumeBytes / clusterBytes) return "its boot sector names no metadata block";
        std::uint8_t head[kBlockHeader];
        const std::uint64_t first = cluster * clusterBytes;
        if (volumeBytes - first < sizeof head || !read(first, head, sizeof head))
            return "the first metadata block cannot be read";
        for (int j = 0; j < 3; ++j) offsets[j] = Le64(head + 0x20 + 8 * j);
        if (offsets[0] != first) return "the first metadata block names another place for itself";
    }
    // Two more boot-sector offsets, at 0xc8 and 0xd0: zero passes, and any other value must leave
    // 0x38 bytes before the volume's end.
    for (int j = 0; j < 2; ++j) {
        const std::uint64_t eow = Le64(boot + 0xc8 + 8 * j);
        if (eow != 0 && (eow > volumeBytes || volumeBytes - eow < 0x38))
            return "its boot sector places encryption-progress records outside the volume";
    }
    int version = 0;
    for (int i = 0; i < 3; ++i) {
        std::string why = JudgeBlock(i, offsets, volumeBytes, read, &version);
        if (!why.empty()) return why;
    }
    return {};
}

}  // namespace tav::platform
