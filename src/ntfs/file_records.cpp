/*
 * Gathers a file's records and reads attribute values that may be split across them.
 * ReadFileRecords loads the base record and the extension records its attribute list names,
 * checking each one. FindAttributeExtents then collects matching attribute headers as pointers
 * into those record buffers, so the FileRecords must stay alive and unchanged while the pointers
 * are in use. FirstExtent picks the extent that starts at VCN 0, which carries the sizes.
 * ReadExtentClusters and ReadAttributeValue send each cluster range to the extent that covers it.
 * The code only reads from the volume.
 */
#include "ntfs/file_records.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ntfs/attribute.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

constexpr std::uint64_t kMaxListBytes = 1u << 20;  // far beyond any real attribute list
// Far beyond the extension records of any file looked at here (a directory,
// a single file's data); a list naming more is not followed past them.
constexpr std::size_t kMaxExtensionRecords = 1024;

// Keeps the low 48 bits of a file reference, which are the record number, and drops the 16-bit
// sequence number above them. For example, 0x0003000000000025 gives record 0x25.
std::uint64_t RecordReference(std::uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFull; }

bool InUseFileRecord(const std::vector<std::uint8_t>& r) {
    // A record counts only when it has the FILE signature and its in-use flag is set, so a freed
    // record or one with any other signature is refused.
    return Le32(r.data()) == ntfs::kFileSignature && (Le16(r.data() + ntfs::kRecFlags) & ntfs::kRecordInUse);
}

// Compares the attribute's UTF-16 name, unit by unit, with the ASCII bytes of `name`, exactly. An
// empty `name` matches only an unnamed attribute, whose name length is 0.
bool NameIs(const std::uint8_t* attr, const char* name) {
    const std::size_t length = std::strlen(name);
    if (AttributeNameLength(attr) != length) return false;
    const std::uint8_t* chars = attr + Le16(attr + ntfs::kAttrNameOffset);
    for (std::size_t i = 0; i < length; ++i)
        if (Le16(chars + 2 * i) != static_cast<unsigned char>(name[i])) return false;
    return true;
}

}  // namespace

bool ReadFileRecords(NtfsVolume& v, std::uint64_t base, FileRecords* out) {
    out->records.clear();
    std::vector<std::uint8_t> record(v.recordSize);
    // The base record must itself be a base record, with a base reference of 0, so passing an
    // extension record's number fails.
    if (!ReadRecordDirect(v, base, record.data()) || !InUseFileRecord(record) ||
        RecordReference(Le64(record.data() + ntfs::kRecBaseRecord)) != 0)
        return false;
    out->records.push_back(record);
    // The attribute list is looked for only in the base record.
    const std::uint8_t* list = FindAttribute(out->records[0].data(), v.recordSize, ntfs::kAttrTypeAttributeList);
    if (list == nullptr) return true;
    std::vector<std::uint8_t> entries;
    // The list value may be resident or non-resident. A list larger than kMaxListBytes fails the
    // whole call.
    if (!ReadAttributeValue(v, {list}, kMaxListBytes, &entries)) return false;
    // `named` starts with the base, so list entries that point back at the base record are not
    // read again. Repeated entries for the same extension record are read only once.
    std::set<std::uint64_t> named{base};
    for (std::size_t pos = 0; pos + ntfs::kAlMinEntry <= entries.size();) {
        const std::uint8_t* e = entries.data() + pos;
        const std::uint16_t length = Le16(e + ntfs::kAlEntryLength);
        // A short entry fails the call, but the records already pushed stay in `out`.
        if (length < ntfs::kAlMinEntry) return false;  // a zero length would never advance
        const std::uint64_t ref =
            Le32(e + ntfs::kAlRecordLow) | (static_cast<std::uint64_t>(Le16(e + ntfs::kAlRecordHigh)) << 32);
        // `pos` moves on before the checks, so a skipped entry still advances the scan.
        pos += length;
        // Once the base record plus 1024 extension records are held, every remaining entry is
        // still parsed but not read.
        if (out->records.size() > kMaxExtensionRecords || !named.insert(ref).second) continue;
        // An unreadable record, a record not in use, or one that names another base is left out
        // silently, and the call still succeeds. The same `record` buffer is reused for each read.
        if (!ReadRecordDirect(v, ref, record.data()) || !InUseFileRecord(record) ||
            RecordReference(Le64(record.data() + ntfs::kRecBaseRecord)) != base)
            continue;
        out->records.push_back(record);
    }
    return true;
}

std::vector<const std::uint8_t*> FindAttributeExtents(const FileRecords& file, std::uint32_t recordSize,
                                                      std::uint32_t type, const char* name) {
    std::vector<const std::uint8_t*> found;
    for (const std::vector<std::uint8_t>& record : file.records) {
        // The walk is bounded by the smaller of recordSize and the buffer's real size.
        AttributeCursor c = FirstAttribute(record.data(), std::min<std::uint32_t>(recordSize, record.size()));
        while (const std::uint8_t* a = NextAttribute(c))
            if (AttributeType(a) == type && NameIs(a, name)) found.push_back(a);
    }
    return found;
}

const std::uint8_t* FirstExtent(const std::vector<const std::uint8_t*>& extents) {
    for (const std::uint8_t* a : extents)
        if (IsNonResident(a) && Le64(a + ntfs::kAttrFirstVcn) == 0) return a;
    return nullptr;
}

bool ReadExtentClusters(NtfsVolume& v, const std::vector<const std::uint8_t*>& extents, std::uint64_t vcn,
                        std::uint64_t count, std::uint8_t* buffer) {
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    while (count > 0) {
        const std::uint8_t* hit = nullptr;
        for (const std::uint8_t* a : extents)
            if (IsNonResident(a) && Le64(a + ntfs::kAttrFirstVcn) <= vcn && vcn <= Le64(a + ntfs::kAttrLastVcn)) {
                hit = a;
                break;
            }
        if (hit == nullptr) return false;
        const std::uint64_t left = Le64(hit + ntfs::kAttrLastVcn) - vcn;  // clusters after vcn in this extent
        // For an extent covering VCNs 10..19, with vcn 12 and count 20: left is 7, so n is 8 and
        // VCNs 12..19 are read, then the loop looks for an extent covering 20. With count 5
        // instead, n is 5.
        const std::uint64_t n = left >= count ? count : left + 1;
        if (!ReadAttributeClusters(v, hit, vcn, n, buffer)) return false;
        buffer += n * clusterBytes;
        vcn += n;
        count -= n;
    }
    return true;
}

bool ReadAttributeValue(NtfsVolume& v, const std::vector<const std::uint8_t*>& extents, std::uint64_t maxBytes,
                        std::vector<std::uint8_t>* value) {
    value->clear();
    if (extents.empty()) return false;
    // Only the first extent is used in the resident case.
    if (!IsNonResident(extents[0])) {
        const std::uint32_t at = Le16(extents[0] + ntfs::kAttrValueOffset);
        const std::uint32_t size = Le32(extents[0] + ntfs::kAttrValueLength);
        // The check is written with a subtraction so it cannot overflow. The value must lie inside
        // the attribute's own length.
        if (at > AttributeLength(extents[0]) || size > AttributeLength(extents[0]) - at || size > maxBytes) return false;
        value->assign(extents[0] + at, extents[0] + at + size);
        return true;
    }
    const std::uint8_t* first = FirstExtent(extents);
    const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
    if (first == nullptr || clusterBytes == 0) return false;
    const std::uint64_t size = Le64(first + ntfs::kAttrRealSize);
    if (size > maxBytes) return false;
    // The size is rounded up to whole clusters. For example, 5000 bytes with 4096-byte clusters
    // reads 2 clusters, and the buffer is cut back to 5000 bytes at the end.
    const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
    value->resize(clusters * clusterBytes);
    if (!ReadExtentClusters(v, extents, 0, clusters, value->data())) return false;
    // Bytes past the initialized size read as zeros, whatever the clusters hold.
    const std::uint64_t initialized = std::min(Le64(first + ntfs::kAttrInitializedSize), size);
    std::fill(value->begin() + static_cast<std::ptrdiff_t>(initialized), value->end(), 0);
    value->resize(size);
    return true;
}

}  // namespace tav
