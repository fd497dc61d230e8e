/*
 * Judges the run records of an image in three stages that share one object's state. TakeRecord
 * checks each record's form and place in the order. JudgeRun compares the run with the mapping
 * pairs of its attribute, read from the image's own $MFT records. Finish checks the volume's size,
 * $MFTMirr and every extent once the last run is in. The first refusal is kept in problem_, and
 * every later TakeRecord, JudgeRun and Finish call then returns false. For each record, TakeRecord
 * must come before JudgeRun, because JudgeMftSize relies on mftBytes_ being complete when the
 * first run outside $MFT arrives.
 */
#include "engine/image_rules.h"

#include <algorithm>

#include "engine/image_blocks.h"
#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/layout.h"
#include "ntfs/mft_walk.h"
#include "ntfs/runlist.h"
#include "platform/byte_order.h"

namespace tav {
namespace {

// A sparse run may be longer than the volume (a sparse file can be), never
// so long that its clusters or bytes leave 64 bits.
constexpr std::uint64_t kMostRunBytes = 1ull << 62;

// Walks the record's attributes in order and returns the first whose id matches, or null when none
// does; the record is taken as ntfs::kRecordSize bytes.
const std::uint8_t* AttributeWithId(const std::uint8_t* record, std::uint16_t id) {
    AttributeCursor c = FirstAttribute(record, ntfs::kRecordSize);
    while (const std::uint8_t* a = NextAttribute(c))
        if (AttributeId(a) == id) return a;
    return nullptr;
}

}  // namespace

// c & (c - 1) is zero only for a power of two: 4096 & 4095 is 0, but 3072 & 3071 is 2048, so 3072
// is refused even though it lies in range.
bool ImageClusterSizeValid(std::uint32_t c) {
    return c >= kImageClusterMin && c <= kImageClusterMax && (c & (c - 1)) == 0;
}

// An invalid cluster size is still stored, but problem_ is set, so each judging call returns
// before any division or modulo by cluster_.
ImageRules::ImageRules(std::uint32_t clusterBytes) : cluster_(clusterBytes) {
    if (!ImageClusterSizeValid(clusterBytes))
        problem_ = "the image header gives " + std::to_string(clusterBytes) + " bytes per cluster, which no NTFS volume has";
}

// Only the first reason is kept. It returns false so callers can write return Refuse(...).
bool ImageRules::Refuse(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    return false;
}

// The mapping pairs of a non-resident attribute, in order, each with its
// absolute LCN: the runs a backup numbers 0, 1, 2... False on a damaged list.
bool ImageRules::DecodePairs(const std::uint8_t* attr, std::vector<Pair>& out) {
    out.clear();
    const std::uint32_t length = AttributeLength(attr);
    // The pairs start at the offset the attribute header gives and end at the attribute's length.
    std::uint32_t pos = Le16(attr + ntfs::kAttrRunsOffset);
    // Each non-sparse pair's offset is relative to the previous non-sparse LCN, so offsets +100,
    // sparse, -30 give LCNs 100, 0 (sparse), 70.
    std::int64_t lcn = 0;
    while (pos < length) {
        RunPair p;
        const PairResult r = ReadRunPair(attr + pos, attr + length, &p);
        if (r == PairResult::kEnd) break;
        // At most 0x10000 pairs are kept, indices 0 to 0xFFFF, which matches the runIndex limit
        // TakeRecord enforces.
        if (r == PairResult::kMalformed || out.size() > 0xFFFF) return false;
        std::int64_t next = lcn;
        // Sparse pairs store LCN 0 and leave lcn unchanged, so the next offset counts from the
        // last real run.
        if (!p.sparse && !NextLcn(lcn, p.offset, &next)) return false;
        out.push_back(Pair{p.sparse ? 0 : static_cast<std::uint64_t>(next), p.length, p.sparse});
        if (!p.sparse) lcn = next;
        pos += p.size;
    }
    return true;
}

bool ImageRules::TakeRecord(const ImageExtentRecord& r) {
    if (!problem_.empty()) return false;
    // The label names the sequence number expected, which is one past the last one taken.
    const std::string at = "run record " + std::to_string(sequence_ + 1);
    // Sequences must run 1, 2, 3… with no gap. A dataBytes of zero marks a sparse run; otherwise
    // it is bounded by the run's size and by MftWalk's chunk limit.
    if (r.sequence != ++sequence_ || r.runBytes == 0 || r.runIndex > 0xFFFF || r.runBytes % cluster_ != 0 ||
        r.runBytes > kMostRunBytes || r.dataBytes > std::min<std::uint64_t>(r.runBytes, MftWalk::kMaxChunkBytes))
        return Refuse(at + " does not follow the format");
    // Records come in ascending order, $MFT's data first and only there;
    // the runs of one attribute together and in order.
    if (runs_ == 0 && (r.mftRecord != ntfs::kMftRecordNumber || r.dataBytes == 0))
        return Refuse("the image's data does not start with the source's $MFT");
    // The first record outside $MFT closes $MFT, and any $MFT record after it is refused just
    // below.
    if (r.mftRecord != ntfs::kMftRecordNumber) mftDone_ = true;
    const bool sameRecord = runs_ != 0 && r.mftRecord == lastRecord_;
    const bool sameAttribute = sameRecord && r.attributeId == lastAttribute_;
    const bool seenInRecord = std::find(attributesOfRecord_.begin(), attributesOfRecord_.end(), r.attributeId) !=
                              attributesOfRecord_.end();
    // The refusals cover records going backwards, $MFT coming back or changing attribute, and run
    // indices not strictly rising (gaps are allowed). They also cover returning to an attribute
    // already left: record 5's attribute 2, then 3, then 2 again is refused.
    if (runs_ != 0 && (r.mftRecord < lastRecord_ || (mftDone_ && r.mftRecord == ntfs::kMftRecordNumber) ||
                       (r.mftRecord == ntfs::kMftRecordNumber && !sameAttribute) ||
                       (sameAttribute && r.runIndex <= lastIndex_) || (sameRecord && !sameAttribute && seenInRecord)))
        return Refuse(at + " is out of order (file record " + std::to_string(r.mftRecord) + ", run " +
                      std::to_string(r.runIndex) + ")");
    if (r.mftRecord == ntfs::kBitmapRecordNumber || r.mftRecord == ntfs::kBadClusRecordNumber)
        return Refuse(at + " carries data of file record " + std::to_string(r.mftRecord) + ", which no backup holds");
    // The list of attributes seen only spans one record.
    if (!sameRecord) attributesOfRecord_.clear();
    // A 1024-byte record holds far fewer attributes than this.
    if (!sameAttribute && attributesOfRecord_.size() < 256) attributesOfRecord_.push_back(r.attributeId);
    lastRecord_ = r.mftRecord;
    lastAttribute_ = r.attributeId;
    lastIndex_ = r.runIndex;
    ++runs_;
    // A sparse run counts toward runs_ but adds no bytes.
    if (r.dataBytes == 0) return true;
    // The totals add whole runBytes, not dataBytes; JudgeHeaderCounts compares these sums with the
    // header.
    dataBytes_ += r.runBytes;
    if (r.mftRecord == ntfs::kMftRecordNumber) mftBytes_ += r.runBytes;
    if (r.mftRecord == ntfs::kBootRecordNumber) bootBytes_ += r.runBytes;
    return true;
}

// Judged lazily at $MFT's first run. It requires a non-resident $DATA, 1024-byte records and a run
// list starting at VCN 0. The real size must be whole records, within the allocation and at least
// 24 records, so 262144 bytes gives 256.
bool ImageRules::JudgeMftRecord(const RecordSource& records) {
    const std::string notMft = "the image's data does not start with the source's $MFT";
    const std::uint8_t* record = records(ntfs::kMftRecordNumber);
    if (record == nullptr) return Refuse(notMft);
    const std::uint8_t* data = FindAttribute(record, ntfs::kRecordSize, ntfs::kAttrTypeData);
    if (data == nullptr || !IsNonResident(data)) return Refuse(notMft);
    if (Le32(record + ntfs::kRecBytesAllocated) != ntfs::kRecordSize)
        return Refuse("the image's $MFT record says its records are " + std::to_string(Le32(record + ntfs::kRecBytesAllocated)) +
                      " bytes, not 1024");
    if (Le64(data + ntfs::kAttrFirstVcn) != 0 || !DecodePairs(data, mftPairs_) || mftPairs_.empty())
        return Refuse("the run list of the image's $MFT record is damaged");
    mftRealSize_ = Le64(data + ntfs::kAttrRealSize);
    if (mftRealSize_ % ntfs::kRecordSize != 0 || mftRealSize_ > Le64(data + ntfs::kAttrAllocatedSize) ||
        mftRealSize_ / ntfs::kRecordSize < 24)
        return Refuse("the image's $MFT record gives its size as " + std::to_string(mftRealSize_) + " bytes");
    // Later $MFT runs must name this attribute id.
    mftAttribute_ = AttributeId(data);
    mftJudged_ = true;
    return true;
}

// Once $MFT's runs are all in: it holds as many records as its record says.
bool ImageRules::JudgeMftSize() {
    // Runs once; later calls return at once.
    if (mftSizeJudged_) return true;
    if (!mftJudged_) return Refuse("the image's data does not start with the source's $MFT");
    // Called at the first run outside $MFT, when mftBytes_ holds every $MFT run. A 1 MiB real size
    // with 512 KiB of runs is refused.
    if (mftRealSize_ > mftBytes_)
        return Refuse("the image's $MFT record gives its size as " + std::to_string(mftRealSize_) +
                      " bytes, of which the image holds " + std::to_string(mftBytes_));
    mftRecordCount_ = mftRealSize_ / ntfs::kRecordSize;
    mftSizeJudged_ = true;
    return true;
}

bool ImageRules::JudgeRun(const ImageExtentRecord& x, const RecordSource& records, const std::uint8_t* firstData,
                          std::uint32_t firstLength, std::uint64_t tag) {
    // A refused judge stays refused.
    if (!problem_.empty()) return false;
    const std::string run = "run " + std::to_string(x.sequence) + " (file record " + std::to_string(x.mftRecord) + ")";
    const Pair* p = nullptr;
    if (x.mftRecord == ntfs::kMftRecordNumber) {
        if (!mftJudged_ && !JudgeMftRecord(records)) return false;
        if (x.dataBytes == 0) return Refuse("the image's $MFT has a sparse run");
        // The length is checked against kMostRunBytes / cluster_ before multiplying, so the
        // product stays below 2^62; with 4096-byte clusters the limit is 2^50 clusters.
        if (x.attributeId != mftAttribute_ || x.runIndex >= mftPairs_.size() || mftPairs_[x.runIndex].sparse ||
            mftPairs_[x.runIndex].length > kMostRunBytes / cluster_ || mftPairs_[x.runIndex].length * cluster_ != x.runBytes)
            return Refuse("run " + std::to_string(x.sequence) + " of the image's $MFT is not the run its record lists");
        p = &mftPairs_[x.runIndex];
    } else {
        if (!JudgeMftSize()) return false;
        // Pairs are decoded only when the record or attribute changes. pairsRecord_ starts at ~0,
        // so the first call always decodes.
        if (x.mftRecord != pairsRecord_ || x.attributeId != pairsAttribute_) {
            // A record number past $MFT's size is refused before the source is asked for it.
            if (x.mftRecord >= mftRecordCount_) return Refuse(run + " names a record beyond the image's $MFT");
            const std::uint8_t* record = records(x.mftRecord);
            if (record == nullptr) return Refuse(run + ": the record is damaged in the image's $MFT");
            const std::uint8_t* a = AttributeWithId(record, x.attributeId);
            if (a == nullptr || !IsNonResident(a) || !DecodePairs(a, pairs_))
                return Refuse(run + " names an attribute its record does not hold on disk");
            pairsRecord_ = x.mftRecord;
            pairsAttribute_ = x.attributeId;
            // The first time $MFTMirr's own first $DATA attribute is met, its pairs and size are
            // kept for Finish.
            if (x.mftRecord == ntfs::kMirrorRecordNumber && !mirrorSeen_ &&
                a == FindAttribute(record, ntfs::kRecordSize, ntfs::kAttrTypeData)) {
                mirrorSeen_ = true;
                mirrorAttribute_ = x.attributeId;
                mirrorPairs_ = pairs_;
                mirrorSize_ = Le64(a + ntfs::kAttrRealSize);
            }
        }
        if (x.runIndex >= pairs_.size()) return Refuse(run + " is not in its attribute's run list");
        p = &pairs_[x.runIndex];
        // The run must be sparse exactly when its pair is, and as long in bytes as the pair's
        // clusters.
        if (p->sparse != (x.dataBytes == 0) || p->length > kMostRunBytes / cluster_ || p->length * cluster_ != x.runBytes)
            return Refuse(run + " differs from its attribute's run list");
        // Counts the $MFTMirr runs carried; Finish compares this with the mirror's non-empty
        // pairs.
        if (mirrorSeen_ && x.mftRecord == ntfs::kMirrorRecordNumber && x.attributeId == mirrorAttribute_) ++mirrorCarried_;
        // The boot sector is judged once, at $Boot's first non-sparse run.
        if (x.mftRecord == ntfs::kBootRecordNumber && !p->sparse && !bootSeen_ &&
            !JudgeBootSector(firstData, firstLength, records))
            return false;
    }
    if (p->sparse) return true;
    // The volume's size is known only later: every extent is held to it at
    // the end. Each stands for at least one cluster of data the image holds.
    extents_.push_back(JudgedExtent{p->lcn, p->length, tag});
    return true;
}

bool ImageRules::JudgeBootSector(const std::uint8_t* sector, std::uint32_t length, const RecordSource& records) {
    // Set first, so the check is not repeated even when it refuses.
    bootSeen_ = true;
    if (sector == nullptr || length < 512 || !IsNtfsBootSector(sector))
        return Refuse("the image's $Boot does not start with an NTFS boot sector");
    const NtfsGeometry g = ReadGeometry(sector);
    // Sector sizes from 512 to 4096 bytes that are a power of two are accepted.
    const bool sectorSize =
        g.bytesPerSector >= 512 && g.bytesPerSector <= 4096 && (g.bytesPerSector & (g.bytesPerSector - 1)) == 0;
    if (!sectorSize || g.sectorsPerCluster == 0 || ClusterBytes(g) != cluster_)
        return Refuse("the image's boot sector gives " + std::to_string(g.bytesPerSector) + "-byte sectors and " +
                      std::to_string(ClusterBytes(g)) + "-byte clusters, its header " + std::to_string(cluster_) +
                      "-byte clusters");
    if (FileRecordSize(g) != ntfs::kRecordSize)
        return Refuse("the image's boot sector gives " + std::to_string(FileRecordSize(g)) + "-byte file records, not 1024");
    // For example, 2,000,000 sectors at 8 per cluster gives 250,000 clusters.
    volumeClusters_ = g.totalSectors / g.sectorsPerCluster;
    std::uint64_t bitmapBits = 0;
    if (!BitmapBits(records, &bitmapBits)) return false;
    // $Bitmap's bits, when known, must cover every cluster; they may exceed the count because the
    // bitmap is whole bytes.
    if (volumeClusters_ == 0 || (bitmapBits != 0 && volumeClusters_ > bitmapBits))
        return Refuse("the image's boot sector gives its volume " + std::to_string(volumeClusters_) +
                      " clusters, its $Bitmap " + std::to_string(bitmapBits));
    // Bounds the volume so any cluster count within it, times cluster_, stays below 2^62.
    if (volumeClusters_ > kMostRunBytes / cluster_) return Refuse("the image's boot sector gives an impossible volume size");
    bootMftLcn_ = g.mftLcn;
    bootMirrorLcn_ = g.mftMirrorLcn;
    return true;
}

// $Bitmap's size bounds the volume: one bit a cluster (0: not told).
bool ImageRules::BitmapBits(const RecordSource& records, std::uint64_t* bits) {
    *bits = 0;
    // mftRecordCount_ stays zero until JudgeMftSize, and a $MFT too short to hold $Bitmap's record
    // gives no bound.
    if (mftRecordCount_ <= ntfs::kBitmapRecordNumber) return true;
    const std::uint8_t* record = records(ntfs::kBitmapRecordNumber);
    const std::uint8_t* a = record ? FindAttribute(record, ntfs::kRecordSize, ntfs::kAttrTypeData) : nullptr;
    // The size is limited to 2^59 bytes so that times 8 it stays within 64 bits; 31,250 bytes
    // gives 250,000 bits.
    if (a != nullptr && IsNonResident(a) && Le64(a + ntfs::kAttrRealSize) <= kMostRunBytes / 8)
        *bits = Le64(a + ntfs::kAttrRealSize) * 8;
    return true;
}

bool ImageRules::Finish(const RecordSource& records) {
    if (!problem_.empty()) return false;
    if (runs_ == 0) return Refuse("the image holds no runs");
    if (!JudgeMftSize()) return false;
    // Without $Boot, the volume's size comes from $Bitmap alone, which may be up to 7 clusters
    // larger than the true count.
    if (!bootSeen_) {
        // Images made before they carried $Boot: $Bitmap alone tells.
        std::uint64_t bitmapBits = 0;
        // In the code shown, BitmapBits can only return true; a zero result is what signals that
        // nothing was learned.
        BitmapBits(records, &bitmapBits);
        if (bitmapBits == 0) return Refuse("the image does not tell the size of its volume ($Boot and $Bitmap are missing)");
        volumeClusters_ = bitmapBits;
    }
    // $MFTMirr's data: the records it carries, carried whole, so that a
    // restore places the mirror itself instead of writing where the
    // source's record said.
    if (!mirrorSeen_) {
        // When no $MFTMirr run came through JudgeRun, its pairs are read from the record now, and
        // mirrorCarried_ is still zero for the comparison below.
        const std::uint8_t* record = records(ntfs::kMirrorRecordNumber);
        const std::uint8_t* a = record ? FindAttribute(record, ntfs::kRecordSize, ntfs::kAttrTypeData) : nullptr;
        if (a == nullptr || !IsNonResident(a) || !DecodePairs(a, mirrorPairs_) || mirrorPairs_.empty())
            return Refuse("the image's $MFTMirr record has no data on disk");
        mirrorSize_ = Le64(a + ntfs::kAttrRealSize);
    }
    if (mirrorPairs_.empty()) return Refuse("the image's $MFTMirr record has no data on disk");
    std::uint64_t mirrorClusters = 0, wanted = 0;
    for (const Pair& p : mirrorPairs_) {
        // Written as a subtraction so that lcn + length cannot wrap.
        if (p.sparse || p.lcn >= volumeClusters_ || p.length > volumeClusters_ - p.lcn)
            return Refuse("the image's $MFTMirr record puts its data outside the volume (cluster " + std::to_string(p.lcn) + ")");
        mirrorClusters += p.length;
        if (p.length != 0) ++wanted;
    }
    // The size must be nonzero, fit in the mirror's clusters, and be no more than $MFT itself.
    if (mirrorSize_ == 0 || mirrorSize_ > mirrorClusters * cluster_ || mirrorSize_ > mftRecordCount_ * ntfs::kRecordSize)
        return Refuse("the image's $MFTMirr record gives its size as " + std::to_string(mirrorSize_) + " bytes");
    // Every non-empty pair of the mirror must have come as a carried run.
    if (mirrorCarried_ != wanted) return Refuse("the image does not carry all of $MFTMirr's data");
    // Where the boot sector puts $MFT and its mirror is where their records do.
    if (bootSeen_) {
        // mftPairs_ is non-empty here, because JudgeMftSize succeeded only after JudgeMftRecord
        // did.
        if (mftPairs_[0].lcn != bootMftLcn_)
            return Refuse("the image's boot sector puts $MFT at cluster " + std::to_string(bootMftLcn_) +
                          ", its file record elsewhere");
        if (mirrorPairs_[0].lcn != bootMirrorLcn_)
            return Refuse("the image's boot sector puts $MFTMirr at cluster " + std::to_string(bootMirrorLcn_) +
                          ", its file record elsewhere");
    }
    // Once the extents are sorted by LCN, checking each against its predecessor finds any overlap:
    // [100, 110) followed by one starting at 105 is refused.
    std::sort(extents_.begin(), extents_.end(),
              [](const JudgedExtent& a, const JudgedExtent& b) { return a.lcn < b.lcn; });
    for (std::size_t i = 0; i < extents_.size(); ++i) {
        const JudgedExtent& x = extents_[i];
        if (x.lcn >= volumeClusters_ || x.clusters > volumeClusters_ - x.lcn)
            return Refuse("a run lies outside the volume (clusters " + std::to_string(x.lcn) + " to " +
                          std::to_string(x.lcn + x.clusters) + " of " + std::to_string(volumeClusters_) + ")");
        if (i > 0 && x.lcn < extents_[i - 1].lcn + extents_[i - 1].clusters)
            return Refuse("two runs of the image share cluster " + std::to_string(x.lcn));
    }
    return true;
}

bool JudgeHeaderCounts(const ContainerHeader& header, const ImageRules& rules, std::string* problem) {
    // This cannot underflow, since mftBytes_ and bootBytes_ are added from the same runBytes as
    // dataBytes_. For example, 10 MiB of data, 1 MiB of $MFT and 8 KiB of $Boot leave 9 MiB minus
    // 8 KiB to place.
    const std::uint64_t toPlace = rules.DataBytes() - rules.MftBytes() - rules.BootBytes();
    if (header.mftRecords != rules.MftRecordCount() || header.dataToPlace != toPlace) {
        *problem = "the image header counts " + std::to_string(header.mftRecords) + " file records and " +
                   std::to_string(header.dataToPlace) + " bytes to place, its records " +
                   std::to_string(rules.MftRecordCount()) + " and " + std::to_string(toPlace);
        return false;
    }
    return true;
}

}  // namespace tav
