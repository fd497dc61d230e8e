// LoadRecordList and CollectAttributeLists: the records a transfer walks.
#include <cstring>
#include <set>

#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

// Stores the record number and the reason in v.errorText and returns kDamaged, so callers can
// return its result directly.
NtfsStatus Damaged(NtfsVolume& v, std::uint64_t number, const char* what) {
    v.errorText = "file record " + std::to_string(number) + " is damaged (" + what + ")";
    return NtfsStatus::kDamaged;
}

// Every run of every non-resident attribute must decode and stay inside the
// volume; otherwise the record's data cannot be read safely.
bool RunsHoldTogether(const NtfsVolume& v, const AttributeCopy& attr) {
    std::vector<DataRun> runs;
    bool malformed = false;
    DecodeRuns(attr.data(), runs, &malformed);
    if (malformed) return false;
    // The volume size in clusters. The check below tests length > clusters - lcn only after
    // confirming lcn <= clusters, so it never computes a sum that could overflow. For example,
    // with clusters 1000, lcn 990 and length 11, the run fails because 11 > 10.
    const std::uint64_t clusters = v.geometry.totalSectors / v.geometry.sectorsPerCluster;
    for (const DataRun& r : runs)
        if (!r.sparse && (r.lcn > clusters || r.length > clusters - r.lcn)) return false;
    return true;
}

}  // namespace

// Reads records in ascending order through ReadRecord, so the cache is refilled once per group of
// 2048. An in-use record that fails any check stops the whole walk with kDamaged. A free record
// that fails a check is only left out. Each non-resident attribute kept adds its allocated size,
// in 512-byte sectors, to *sectorsNeeded.
NtfsStatus LoadRecordList(NtfsVolume& v, std::uint64_t* sectorsNeeded, const RecordListOptions& options) {
    *sectorsNeeded = 0;
    v.records.clear();
    NtfsStatus status = LoadMftRecordZero(v);
    if (status != NtfsStatus::kOk) return status;
    const std::uint64_t count = MftRecordCount(v);
    // A limit of 0, or one at or above count, means every record. For example, limit 100 with
    // count 50 gives 50.
    const std::uint64_t limit = options.limit != 0 && options.limit < count ? options.limit : count;

    for (std::uint64_t index = 0; index < limit; ++index) {
        bool torn = false;
        // The pointer stays valid only until the next ReadRecord call refills the cache.
        // CopyAttributes below copies what is kept before the loop moves on.
        const std::uint8_t* r = ReadRecord(v, index, true, &torn);
        if (r == nullptr) {
            v.errorText = "cannot read file record " + std::to_string(index);
            return NtfsStatus::kReadFailed;
        }
        // A record left out keeps its place as an empty entry when every
        // record is asked for.
        auto leaveOut = [&] {
            if (!options.nonResidentOnly) v.records.push_back(MftRecord{index, 0, 0, 0, {}, {}});
        };
        const std::uint32_t signature = Le32(r);
        const std::uint16_t flags = Le16(r + ntfs::kRecFlags);
        const bool inUse = (flags & ntfs::kRecordInUse) != 0;
        // BAAD is counted as known so that the next check classifies it as damaged rather than as
        // unused.
        const bool known = signature == ntfs::kFileSignature || signature == ntfs::kBaadSignature;
        if (!known || (!inUse && options.skipUnused)) {
            // Never used, or free: a free record's run list may name
            // clusters that now belong to other files.
            leaveOut();
            continue;
        }
        if (signature == ntfs::kBaadSignature || torn) {
            if (inUse) return Damaged(v, index, "a torn or bad multi-sector write");
            leaveOut();
            continue;
        }
        // The record number field is checked only when the update sequence offset is at least
        // kRecHeaderSize31. Headers with a smaller offset skip this check.
        if (Le16(r + ntfs::kRecUsaOffset) >= ntfs::kRecHeaderSize31 &&
            Le32(r + ntfs::kRecNumber) != static_cast<std::uint32_t>(index)) {
            if (inUse) return Damaged(v, index, "it names another record number");
            leaveOut();
            continue;
        }
        MftRecord rec;
        rec.recordNumber = index;
        rec.bytesInUse = Le32(r + ntfs::kRecBytesInUse);
        rec.flags = flags;
        // Only the low 48 bits of the base reference are kept, and the top 16 bits are dropped.
        rec.baseRecord = Le64(r + ntfs::kRecBaseRecord) & 0xFFFFFFFFFFFFull;
        if (!CopyAttributes(r, v.recordSize, rec.attributes, options.nonResidentOnly)) {
            if (inUse) return Damaged(v, index, "its attributes do not fit the record");
            leaveOut();
            continue;
        }
        bool runsHold = true;
        for (const AttributeCopy& a : rec.attributes)
            if (IsNonResident(a.data()) && !RunsHoldTogether(v, a)) runsHold = false;
        if (!runsHold) {
            if (inUse) return Damaged(v, index, "a run list is malformed or points outside the volume");
            leaveOut();
            continue;
        }
        // In non-resident-only mode, a record with nothing to copy is dropped without an entry.
        if (options.nonResidentOnly && rec.attributes.empty()) continue;
        // The record numbered kBadClusRecordNumber contributes nothing to the count. For any other
        // record, an allocated size of 1000 bytes adds (1000 + 511) / 512 = 2 sectors.
        if (index != ntfs::kBadClusRecordNumber) {
            for (const AttributeCopy& a : rec.attributes)
                if (IsNonResident(a.data())) *sectorsNeeded += (Le64(a.data() + ntfs::kAttrAllocatedSize) + 511) / 512;
        }
        v.records.push_back(std::move(rec));
    }
    return NtfsStatus::kOk;
}

namespace {

// A non-resident list larger than this makes Collect fail before anything is read.
constexpr std::uint64_t kMaxListBytes = 1u << 20;  // far beyond any real attribute list

// Depth-first: each list entry that names another record is followed recursively before this
// record's own list attribute is appended to `into`.
bool Collect(NtfsVolume& v, std::uint64_t number, MftRecord& into, std::set<std::uint64_t>& visited) {
    // The visited set makes a list that refers back to an earlier record end the recursion instead
    // of looping.
    if (!visited.insert(number).second) return true;  // each record once, even in a looping list
    std::vector<std::uint8_t> record(v.recordSize);
    if (!ReadRecordDirect(v, number, record.data())) return false;
    // A record with no first-attribute offset or no bytes in use has nothing to walk, and this
    // counts as success.
    if (Le16(record.data() + ntfs::kRecFirstAttribute) == 0 || Le32(record.data() + ntfs::kRecBytesInUse) == 0)
        return true;
    AttributeCursor c = FirstAttribute(record.data(), v.recordSize);
    while (const std::uint8_t* a = NextAttribute(c)) {
        if (AttributeType(a) != ntfs::kAttrTypeAttributeList) continue;
        AttributeCopy copy(a, a + AttributeLength(a));
        std::vector<std::uint8_t> value;
        if (IsNonResident(a)) {
            const std::uint64_t size = Le64(a + ntfs::kAttrRealSize);
            const std::uint64_t clusterBytes = ClusterBytes(v.geometry);
            if (size > kMaxListBytes) return false;
            // For example, size 5000 with 4096-byte clusters reads 2 clusters (8192 bytes), and
            // the buffer is then trimmed to 5000.
            const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
            value.resize(clusters * clusterBytes);
            if (!ReadAttributeClusters(v, a, 0, clusters, value.data())) return false;
            value.resize(size);
        } else {
            const std::uint8_t* p = a + Le16(a + ntfs::kAttrValueOffset);
            value.assign(p, p + Le32(a + ntfs::kAttrValueLength));
        }
        // Each step needs at least kAlMinEntry bytes left so that the length and reference fields
        // can be read.
        for (std::size_t pos = 0; pos + ntfs::kAlMinEntry <= value.size();) {
            const std::uint8_t* e = value.data() + pos;
            const std::uint16_t len = Le16(e + ntfs::kAlEntryLength);
            // The entry's record reference is 48 bits, built from a low 32-bit part and a high
            // 16-bit part.
            const std::uint64_t ref = Le32(e + ntfs::kAlRecordLow) |
                                      (static_cast<std::uint64_t>(Le16(e + ntfs::kAlRecordHigh)) << 32);
            // Entries that point back to this record are not followed, and any failed recursion
            // fails the whole call.
            if (ref != number && !Collect(v, ref, into, visited)) return false;
            if (len < ntfs::kAlMinEntry) break;  // a zero length would never advance
            pos += len;
        }
        bool present = false;
        for (const AttributeListEntry& have : into.attributeLists)
            if (have.recordNumber == number && AttributeId(have.list.data()) == AttributeId(a)) present = true;
        if (!present) into.attributeLists.push_back(AttributeListEntry{std::move(copy), number});
    }
    // Returns false when the cursor stopped on a malformed attribute, even if some lists were
    // collected.
    return !c.malformed;
}

}  // namespace

// Each call starts with an empty visited set, so records reached in earlier calls are read again.
bool CollectAttributeLists(NtfsVolume& v, std::uint64_t number, MftRecord& into) {
    std::set<std::uint64_t> visited;
    return Collect(v, number, into, visited);
}

}  // namespace tav
