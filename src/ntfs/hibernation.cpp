#include "ntfs/hibernation.h"

#include <cstring>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

constexpr std::uint64_t kRootRecordNumber = 5;
constexpr std::uint32_t kAttrTypeIndexRoot = 0x90;
constexpr std::uint32_t kAttrTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kIndxSignature = 0x58444E49;  // "INDX"
constexpr std::uint32_t kIndxHeader = 0x18;            // the index header within an index block
constexpr std::uint16_t kEntryIsLast = 0x0002;
constexpr std::uint32_t kEntryHeader = 0x10;
constexpr std::uint32_t kFileNameLength = 0x40;  // within the $FILE_NAME key
constexpr std::uint32_t kFileNameChars = 0x42;
constexpr std::uint64_t kMaxIndexBytes = 64ull << 20;  // far beyond any root directory's index
constexpr char kFileName[] = "hiberfil.sys";
constexpr char kMarker[] = "hibr";

char Lower(std::uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// An attribute of `type` named "$I30" (the file name index).
const std::uint8_t* FindIndexAttribute(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type) {
    AttributeCursor c = FirstAttribute(record, recordSize);
    while (const std::uint8_t* a = NextAttribute(c)) {
        if (AttributeType(a) != type || AttributeNameLength(a) != 4) continue;
        const std::uint32_t at = Le16(a + ntfs::kAttrNameOffset);
        if (at + 8 > AttributeLength(a)) continue;
        const char* expected = "$I30";
        bool same = true;
        for (int i = 0; i < 4; ++i) same = same && Le16(a + at + 2 * i) == static_cast<std::uint8_t>(expected[i]);
        if (same) return a;
    }
    return nullptr;
}

// A resident attribute's value, or false when it does not lie inside it.
bool ResidentValue(const std::uint8_t* attr, const std::uint8_t** value, std::uint32_t* length) {
    if (IsNonResident(attr)) return false;
    const std::uint32_t at = Le16(attr + ntfs::kAttrValueOffset);
    const std::uint32_t size = Le32(attr + ntfs::kAttrValueLength);
    if (at > AttributeLength(attr) || size > AttributeLength(attr) - at) return false;
    *value = attr + at;
    *length = size;
    return true;
}

// The file record that the index entries in [`entries`, `end`) name
// hiberfil.sys by, or 0 (record 0 is $MFT, never that file).
std::uint64_t FindInEntries(const std::uint8_t* entries, const std::uint8_t* end) {
    const std::size_t nameLength = sizeof kFileName - 1;
    for (const std::uint8_t* e = entries; end - e >= static_cast<std::ptrdiff_t>(kEntryHeader);) {
        const std::uint16_t length = Le16(e + 8);
        const std::uint16_t keyLength = Le16(e + 10);
        const std::uint16_t flags = Le16(e + 12);
        if (length < kEntryHeader || length > end - e) return 0;
        if (flags & kEntryIsLast) return 0;
        if (keyLength >= kFileNameChars && kEntryHeader + keyLength <= length) {
            const std::uint8_t* key = e + kEntryHeader;
            const std::size_t chars = key[kFileNameLength];
            bool same = chars == nameLength && kFileNameChars + 2 * chars <= keyLength;
            for (std::size_t i = 0; same && i < chars; ++i)
                same = Lower(Le16(key + kFileNameChars + 2 * i)) == kFileName[i] && key[kFileNameChars + 2 * i + 1] == 0;
            if (same) return Le64(e) & 0x0000FFFFFFFFFFFFull;
        }
        e += length;
    }
    return 0;
}

// The entries of an index header at `header` within `limit` bytes.
std::uint64_t FindInIndex(const std::uint8_t* header, std::size_t limit) {
    if (limit < 16) return 0;
    const std::uint32_t first = Le32(header);
    const std::uint32_t total = Le32(header + 4);
    if (first > total || total > limit) return 0;
    return FindInEntries(header + first, header + total);
}

std::uint64_t FindHiberfil(NtfsVolume& v) {
    std::vector<std::uint8_t> root(v.recordSize);
    if (!ReadRecordDirect(v, kRootRecordNumber, root.data())) return 0;
    const std::uint16_t recordFlags = Le16(root.data() + ntfs::kRecFlags);
    if (!(recordFlags & ntfs::kRecordInUse) || !(recordFlags & ntfs::kRecordIsDirectory)) return 0;
    const std::uint8_t* indexRoot = FindIndexAttribute(root.data(), v.recordSize, kAttrTypeIndexRoot);
    const std::uint8_t* value = nullptr;
    std::uint32_t valueLength = 0;
    if (indexRoot == nullptr || !ResidentValue(indexRoot, &value, &valueLength) || valueLength < 0x20) return 0;
    if (const std::uint64_t found = FindInIndex(value + 0x10, valueLength - 0x10)) return found;

    // The rest of a larger directory lies in its index blocks; a block the
    // index's bitmap marks free may hold stale entries and is passed over.
    const std::uint32_t blockBytes = Le32(value + 0x08);
    const std::uint8_t* allocation = FindIndexAttribute(root.data(), v.recordSize, kAttrTypeIndexAllocation);
    if (allocation == nullptr || !IsNonResident(allocation) || blockBytes < 512 || blockBytes % 512 != 0 ||
        blockBytes > 64 * 1024)
        return 0;
    const std::uint8_t* bitmap = nullptr;
    std::uint32_t bitmapLength = 0;
    const std::uint8_t* bitmapAttr = FindIndexAttribute(root.data(), v.recordSize, ntfs::kAttrTypeBitmap);
    if (bitmapAttr != nullptr && !ResidentValue(bitmapAttr, &bitmap, &bitmapLength)) return 0;
    const std::uint64_t size = Le64(allocation + ntfs::kAttrRealSize);
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    if (size > kMaxIndexBytes || clusterBytes == 0) return 0;
    const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
    std::vector<std::uint8_t> blocks(clusters * clusterBytes);
    if (!ReadAttributeClusters(v, allocation, 0, clusters, blocks.data())) return 0;
    for (std::uint64_t at = 0, index = 0; at + blockBytes <= size; at += blockBytes, ++index) {
        if (bitmap != nullptr && (index / 8 >= bitmapLength || !(bitmap[index / 8] & (1u << (index % 8))))) continue;
        std::uint8_t* block = blocks.data() + at;
        if (Le32(block) != kIndxSignature || ApplyFixups(block, blockBytes) != FixupResult::kOk) continue;
        if (const std::uint64_t found = FindInIndex(block + kIndxHeader, blockBytes - kIndxHeader)) return found;
    }
    return 0;
}

// The first bytes of the unnamed $DATA of file record `number`.
bool ReadFirstBytes(NtfsVolume& v, std::uint64_t number, std::uint8_t* out, std::uint32_t count) {
    std::vector<std::uint8_t> record(v.recordSize);
    if (!ReadRecordDirect(v, number, record.data())) return false;
    if (!(Le16(record.data() + ntfs::kRecFlags) & ntfs::kRecordInUse)) return false;
    const std::uint8_t* data = FindAttribute(record.data(), v.recordSize, ntfs::kAttrTypeData);
    if (data == nullptr) return false;
    if (!IsNonResident(data)) {
        const std::uint8_t* value = nullptr;
        std::uint32_t length = 0;
        if (!ResidentValue(data, &value, &length) || length < count) return false;
        std::memcpy(out, value, count);
        return true;
    }
    // Bytes past the initialized size read as zeros, whatever the clusters hold.
    if (Le64(data + ntfs::kAttrFirstVcn) != 0 || Le64(data + ntfs::kAttrRealSize) < count ||
        Le64(data + ntfs::kAttrInitializedSize) < count)
        return false;
    std::vector<std::uint8_t> cluster(ClusterBytes(v.geometry));
    if (cluster.size() < count || !ReadAttributeClusters(v, data, 0, 1, cluster.data())) return false;
    std::memcpy(out, cluster.data(), count);
    return true;
}

}  // namespace

bool IsHibernated(NtfsVolume& v) {
    const std::uint64_t number = FindHiberfil(v);
    std::uint8_t first[sizeof kMarker - 1] = {};
    if (number == 0 || !ReadFirstBytes(v, number, first, sizeof first)) return false;
    for (std::size_t i = 0; i < sizeof first; ++i)
        if (Lower(first[i]) != kMarker[i]) return false;
    return true;
}

}  // namespace tav
