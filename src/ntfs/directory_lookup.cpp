/*
 * Looks up names in NTFS directories by scanning their $I30 index. The entries held in the index
 * root are tried first, then every in-use INDX block of the index allocation after its fixups are
 * applied. Each node is scanned in full rather than descended as a tree. A match gives the file
 * record number and the $FILE_NAME flags. HasDirectoryPath chains these lookups from the root
 * record one path part at a time, and requires each step to be a directory without a reparse
 * point, both in the index entry and in its own record.
 */
#include "ntfs/directory_lookup.h"

#include <sstream>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/file_records.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

constexpr std::uint32_t kAttrTypeIndexRoot = 0x90;
constexpr std::uint32_t kAttrTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kAttrTypeReparsePoint = 0xC0;
constexpr std::uint32_t kIndxSignature = 0x58444E49;  // "INDX"
constexpr std::uint32_t kIndxHeader = 0x18;            // the index header within an index block
constexpr std::uint16_t kEntryIsLast = 0x0002;
constexpr std::uint32_t kEntryHeader = 0x10;
constexpr std::uint32_t kFileNameFlags = 0x38;   // within the $FILE_NAME key
constexpr std::uint32_t kFileNameLength = 0x40;
constexpr std::uint32_t kFileNameChars = 0x42;
constexpr std::uint32_t kFlagReparsePoint = 0x00000400;
constexpr std::uint32_t kFlagDirectory = 0x10000000;
constexpr std::uint64_t kMaxIndexBytes = 64ull << 20;  // far beyond any directory's index

// Only ASCII A to Z are folded; every other code unit must match exactly.
std::uint32_t Lower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct Found {
    std::uint64_t record = 0;
    std::uint32_t flags = 0;
};

// The entry in [`entries`, `end`) that names `name`.
Found FindInEntries(const std::uint8_t* entries, const std::uint8_t* end, const std::string& name) {
    // A full entry header must fit before it is read. An entry whose length is below the header
    // size or runs past `end` ends the scan with nothing found.
    for (const std::uint8_t* e = entries; end - e >= static_cast<std::ptrdiff_t>(kEntryHeader);) {
        const std::uint16_t length = Le16(e + 8);
        const std::uint16_t keyLength = Le16(e + 10);
        const std::uint16_t flags = Le16(e + 12);
        if (length < kEntryHeader || length > end - e) return {};
        // The last entry of a node carries no name to compare.
        if (flags & kEntryIsLast) return {};
        if (keyLength >= kFileNameChars && kEntryHeader + keyLength <= length) {
            const std::uint8_t* key = e + kEntryHeader;
            const std::size_t chars = key[kFileNameLength];
            // Each UTF-16 unit of the key is compared with one byte of `name`, and the lengths
            // must match first.
            bool same = chars == name.size() && kFileNameChars + 2 * chars <= keyLength;
            for (std::size_t i = 0; same && i < chars; ++i)
                same = Lower(Le16(key + kFileNameChars + 2 * i)) == Lower(static_cast<unsigned char>(name[i]));
            // Only the low 48 bits of the entry's file reference are kept as the record number.
            if (same) return {Le64(e) & 0x0000FFFFFFFFFFFFull, Le32(key + kFileNameFlags)};
        }
        e += length;
    }
    return {};
}

// The entries of an index header at `header` within `limit` bytes.
Found FindInIndex(const std::uint8_t* header, std::size_t limit, const std::string& name) {
    if (limit < 16) return {};
    const std::uint32_t first = Le32(header);
    const std::uint32_t total = Le32(header + 4);
    // Both offsets are counted from the header. For example, first 0x10 and total 0x58 within a
    // limit of 0x68 scan the entries in [header+0x10, header+0x58).
    if (first > total || total > limit) return {};
    return FindInEntries(header + first, header + total, name);
}

Found Find(NtfsVolume& v, std::uint64_t directory, const std::string& name) {
    FileRecords dir;
    if (name.empty() || name.size() > 255 || !ReadFileRecords(v, directory, &dir) ||
        !(Le16(dir.records[0].data() + ntfs::kRecFlags) & ntfs::kRecordIsDirectory))
        return {};
    // Any of them may lie in an extension record its attribute list names.
    const auto root = FindAttributeExtents(dir, v.recordSize, kAttrTypeIndexRoot, "$I30");
    const std::uint8_t* value = nullptr;
    std::uint32_t valueLength = 0;
    // The index header starts 0x10 bytes into the root's value, so a value shorter than 0x20
    // cannot hold it.
    if (root.empty() || !ResidentValue(root[0], &value, &valueLength) || valueLength < 0x20) return {};
    // Record 0 stands for "not found" throughout, so an entry that names record 0 also counts as
    // absent.
    if (const Found found = FindInIndex(value + 0x10, valueLength - 0x10, name); found.record != 0) return found;

    // The rest of a larger directory lies in its index blocks; a block the
    // index's bitmap marks free may hold stale entries and is passed over.
    const std::uint32_t blockBytes = Le32(value + 0x08);
    const auto allocation = FindAttributeExtents(dir, v.recordSize, kAttrTypeIndexAllocation, "$I30");
    const std::uint8_t* first = FirstExtent(allocation);
    if (first == nullptr || blockBytes < 512 || blockBytes % 512 != 0 || blockBytes > 64 * 1024) return {};
    const auto bitmapExtents = FindAttributeExtents(dir, v.recordSize, ntfs::kAttrTypeBitmap, "$I30");
    std::vector<std::uint8_t> bitmap;
    const bool hasBitmap = !bitmapExtents.empty();
    // The bitmap read is capped at one bit per 512-byte block of the largest index accepted.
    if (hasBitmap && !ReadAttributeValue(v, bitmapExtents, kMaxIndexBytes / 512 / 8, &bitmap)) return {};
    const std::uint64_t size = Le64(first + ntfs::kAttrRealSize);
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    if (size > kMaxIndexBytes || clusterBytes == 0) return {};
    const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
    // The whole allocation is read in one pass, rounded up to whole clusters. Block n lies at n *
    // blockBytes and is governed by bit n of the bitmap.
    std::vector<std::uint8_t> blocks(clusters * clusterBytes);
    if (!ReadExtentClusters(v, allocation, 0, clusters, blocks.data())) return {};
    for (std::uint64_t at = 0, index = 0; at + blockBytes <= size; at += blockBytes, ++index) {
        if (hasBitmap && (index / 8 >= bitmap.size() || !(bitmap[index / 8] & (1u << (index % 8))))) continue;
        std::uint8_t* block = blocks.data() + at;
        // A block with a bad signature or failed fixups is skipped, and the search goes on with
        // the next block.
        if (Le32(block) != kIndxSignature || ApplyFixups(block, blockBytes) != FixupResult::kOk) continue;
        if (const Found found = FindInIndex(block + kIndxHeader, blockBytes - kIndxHeader, name); found.record != 0)
            return found;
    }
    return {};
}

}  // namespace

bool ResidentValue(const std::uint8_t* attr, const std::uint8_t** value, std::uint32_t* length) {
    if (IsNonResident(attr)) return false;
    const std::uint32_t at = Le16(attr + ntfs::kAttrValueOffset);
    const std::uint32_t size = Le32(attr + ntfs::kAttrValueLength);
    // The value must lie wholly inside the attribute's own length; otherwise, or when the
    // attribute is non-resident, the result is false.
    if (at > AttributeLength(attr) || size > AttributeLength(attr) - at) return false;
    *value = attr + at;
    *length = size;
    return true;
}

std::uint64_t FindInDirectory(NtfsVolume& v, std::uint64_t directory, const std::string& name) {
    return Find(v, directory, name).record;
}

bool HasDirectoryPath(NtfsVolume& v, const std::string& relative) {
    std::istringstream parts(relative);
    std::uint64_t at = kRootDirectoryRecord;
    FileRecords record;
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty()) continue;
        const Found found = Find(v, at, part);
        if (found.record == 0 || !(found.flags & kFlagDirectory) || (found.flags & kFlagReparsePoint)) return false;
        if (!ReadFileRecords(v, found.record, &record) ||
            !(Le16(record.records[0].data() + ntfs::kRecFlags) & ntfs::kRecordIsDirectory) ||
            !FindAttributeExtents(record, v.recordSize, kAttrTypeReparsePoint, "").empty())
            return false;
        at = found.record;
    }
    // A path that is empty or made only of slashes never leaves the root, and gives false.
    return at != kRootDirectoryRecord;
}

}  // namespace tav
