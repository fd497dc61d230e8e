#include "engine/image_summary.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/image_reader.h"
#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/mft_walk.h"
#include "ntfs/runlist.h"
#include "platform/image_parts.h"
#include "platform/file.h"

namespace tav {
namespace {

// A sparse run may be longer than the volume (a sparse file can be), never
// so long that its clusters or bytes leave 64 bits.
constexpr std::uint64_t kMostRunBytes = 1ull << 62;

struct Pair {
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;
    bool sparse = false;
};

// The mapping pairs of a non-resident attribute, in order, each with its
// absolute LCN: the runs a backup numbers 0, 1, 2... False on a damaged list.
bool DecodePairs(const std::uint8_t* attr, std::vector<Pair>& out) {
    out.clear();
    const std::uint32_t length = AttributeLength(attr);
    std::uint32_t pos = Le16(attr + ntfs::kAttrRunsOffset);
    std::int64_t lcn = 0;
    while (pos < length) {
        RunPair p;
        const PairResult r = ReadRunPair(attr + pos, attr + length, &p);
        if (r == PairResult::kEnd) break;
        if (r == PairResult::kMalformed || out.size() > 0xFFFF) return false;
        std::int64_t next = lcn;
        if (!p.sparse && !NextLcn(lcn, p.offset, &next)) return false;
        out.push_back(Pair{p.sparse ? 0 : static_cast<std::uint64_t>(next), p.length, p.sparse});
        if (!p.sparse) lcn = next;
        pos += p.size;
    }
    return true;
}

const std::uint8_t* AttributeWithId(const std::uint8_t* record, std::uint16_t id) {
    AttributeCursor c = FirstAttribute(record, ntfs::kRecordSize);
    while (const std::uint8_t* a = NextAttribute(c))
        if (AttributeId(a) == id) return a;
    return nullptr;
}

struct Judge {
    platform::Handle file;
    ImageSummary& s;
    std::uint64_t cluster = 0;
    ImageFileReader records;  // reads of file records, apart from the walk's reads
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(ntfs::kRecordSize);
    std::uint64_t recordNumber = ~0ull;  // which record `record` holds
    std::vector<ImageRun> mftRuns;       // the runs of $MFT's data, in order

    Judge(platform::Handle f, ImageSummary& summary) : file(f), s(summary), records(f) { records.Open(); }

    bool Refuse(const std::string& why) {
        if (s.problem.empty()) s.problem = why;
        return false;
    }

    // File record `n` as the image's copy of $MFT holds it, fix-ups applied.
    bool LoadRecord(std::uint64_t n) {
        if (n == recordNumber) return true;
        recordNumber = ~0ull;
        if (n >= s.mftRecordCount) return false;
        const std::uint64_t from = n * ntfs::kRecordSize;
        std::uint64_t runStart = 0, done = 0;
        for (const ImageRun& r : mftRuns) {
            const std::uint64_t runEnd = runStart + r.record.runBytes;
            while (from + done >= runStart && from + done < runEnd && done < ntfs::kRecordSize) {
                const std::uint64_t n2 = std::min<std::uint64_t>(ntfs::kRecordSize - done, runEnd - (from + done));
                if (!records.Read(record.data() + done, static_cast<std::uint32_t>(n2), r.dataAt + (from + done - runStart)))
                    return false;
                done += n2;
            }
            runStart = runEnd;
        }
        if (done != ntfs::kRecordSize || Le32(record.data()) != ntfs::kFileSignature ||
            ApplyFixups(record.data(), ntfs::kRecordSize) != FixupResult::kOk)
            return false;
        recordNumber = n;
        return true;
    }

    // The run records in order, with their data present.
    bool Walk();
    // $MFT's record and its data runs.
    bool JudgeMft();
    // The volume's size and geometry: its boot sector ($Boot's first sector)
    // and $Bitmap's size, where the image carries them.
    bool JudgeVolume();
    // Every run against its attribute's run list, inside the volume, apart.
    bool JudgeRuns();
    // $MFTMirr's data, which a restore writes where its record says.
    bool JudgeMirror();
};

bool Judge::Walk() {
    std::uint8_t buf[kImageRecordBytes];
    ImageFileReader reader(file);
    if (!reader.Open()) return Refuse(reader.Problem());
    std::uint64_t pos = kImageHeaderBytes;
    std::uint64_t sequence = 0;
    std::uint64_t lastRecord = 0;
    std::uint16_t lastAttribute = 0;
    std::uint32_t lastIndex = 0;
    std::set<std::uint16_t> attributesOfRecord;  // the attributes of the last record met so far
    bool mftDone = false;
    while (pos < s.fileBytes) {
        const std::string at = "the run record at byte " + std::to_string(pos);
        ImageExtentRecord r;
        if (s.fileBytes - pos < kImageRecordBytes || !reader.Read(buf, kImageRecordBytes, pos) || !DecodeImageRecord(buf, &r))
            return Refuse(!reader.Problem().empty() ? reader.Problem() : "a run record at byte " + std::to_string(pos) + " is damaged or cut short");
        if (r.sequence != ++sequence || r.runBytes == 0 || r.runIndex > 0xFFFF || r.runBytes % cluster != 0 ||
            r.runBytes > kMostRunBytes || r.dataBytes > std::min<std::uint64_t>(r.runBytes, MftWalk::kMaxChunkBytes))
            return Refuse(at + " does not follow the format");
        // Records come in ascending order, $MFT's data first and only there;
        // the runs of one attribute together and in order.
        if (s.runs == 0 && (r.mftRecord != ntfs::kMftRecordNumber || r.dataBytes == 0))
            return Refuse("the image's data does not start with the source's $MFT");
        if (r.mftRecord != ntfs::kMftRecordNumber) mftDone = true;
        const bool sameRecord = s.runs != 0 && r.mftRecord == lastRecord;
        const bool sameAttribute = sameRecord && r.attributeId == lastAttribute;
        if (s.runs != 0 && (r.mftRecord < lastRecord || (mftDone && r.mftRecord == ntfs::kMftRecordNumber) ||
                            (r.mftRecord == ntfs::kMftRecordNumber && !sameAttribute) ||
                            (sameAttribute && r.runIndex <= lastIndex) ||
                            (sameRecord && !sameAttribute && attributesOfRecord.count(r.attributeId) != 0)))
            return Refuse(at + " is out of order (file record " + std::to_string(r.mftRecord) + ", run " +
                          std::to_string(r.runIndex) + ")");
        if (r.mftRecord == ntfs::kBitmapRecordNumber || r.mftRecord == ntfs::kBadClusRecordNumber)
            return Refuse(at + " carries data of file record " + std::to_string(r.mftRecord) + ", which no backup holds");
        if (!sameRecord) attributesOfRecord.clear();
        attributesOfRecord.insert(r.attributeId);
        lastRecord = r.mftRecord;
        lastAttribute = r.attributeId;
        lastIndex = r.runIndex;
        pos += kImageRecordBytes;
        ++s.runs;
        ImageRun run{r, r.dataBytes == 0 ? 0 : pos};
        s.runList.push_back(run);
        if (r.dataBytes == 0) continue;
        if (s.fileBytes - pos < r.runBytes) return Refuse("the image ends inside the data of run " + std::to_string(s.runs));
        s.dataBytes += r.runBytes;
        if (r.mftRecord == ntfs::kMftRecordNumber) {
            s.mftBytes += r.runBytes;
            mftRuns.push_back(run);
        }
        if (r.mftRecord == ntfs::kBootRecordNumber) s.bootBytes += r.runBytes;
        pos += r.runBytes;
    }
    if (s.runs == 0) return Refuse("the image holds no runs");
    // A version-2 image also counts them at its end.
    if (reader.Version() == 2 && (reader.End().runs != s.runs || reader.End().dataBytes != s.dataBytes))
        return Refuse("the image's end record counts " + std::to_string(reader.End().runs) + " runs and " +
                      std::to_string(reader.End().dataBytes) + " bytes of data, its records " + std::to_string(s.runs) +
                      " and " + std::to_string(s.dataBytes));
    return true;
}

bool Judge::JudgeMft() {
    const std::string notMft = "the image's data does not start with the source's $MFT";
    // Its own record first: the count of records comes from there.
    s.mftRecordCount = 1;
    if (!LoadRecord(ntfs::kMftRecordNumber)) return Refuse(notMft);
    const std::uint8_t* data = FindAttribute(record.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
    if (data == nullptr || !IsNonResident(data)) return Refuse(notMft);
    if (Le32(record.data() + ntfs::kRecBytesAllocated) != ntfs::kRecordSize)
        return Refuse("the image's $MFT record says its records are " +
                      std::to_string(Le32(record.data() + ntfs::kRecBytesAllocated)) + " bytes, not 1024");
    const std::uint64_t realSize = Le64(data + ntfs::kAttrRealSize);
    const std::uint64_t allocated = Le64(data + ntfs::kAttrAllocatedSize);
    std::vector<Pair> pairs;
    if (Le64(data + ntfs::kAttrFirstVcn) != 0 || !DecodePairs(data, pairs) || pairs.empty())
        return Refuse("the run list of the image's $MFT record is damaged");
    if (realSize % ntfs::kRecordSize != 0 || realSize > allocated || realSize > s.mftBytes ||
        realSize / ntfs::kRecordSize < 24)
        return Refuse("the image's $MFT record gives its size as " + std::to_string(realSize) + " bytes, of which the image holds " +
                      std::to_string(s.mftBytes));
    const std::uint16_t id = AttributeId(data);
    for (const ImageRun& r : mftRuns) {
        const ImageExtentRecord& x = r.record;
        if (x.attributeId != id || x.runIndex >= pairs.size() || pairs[x.runIndex].sparse ||
            pairs[x.runIndex].length > kMostRunBytes / cluster || pairs[x.runIndex].length * cluster != x.runBytes)
            return Refuse("run " + std::to_string(x.sequence) + " of the image's $MFT is not the run its record lists");
    }
    for (const ImageRun& r : s.runList)
        if (r.record.mftRecord == ntfs::kMftRecordNumber && r.record.dataBytes == 0)
            return Refuse("the image's $MFT has a sparse run");
    s.mftRecordCount = realSize / ntfs::kRecordSize;
    recordNumber = ~0ull;
    return true;
}

bool Judge::JudgeVolume() {
    // $Bitmap's size bounds the volume: one bit a cluster.
    std::uint64_t bitmapBits = 0;
    if (LoadRecord(ntfs::kBitmapRecordNumber)) {
        const std::uint8_t* a = FindAttribute(record.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
        if (a != nullptr && IsNonResident(a) && Le64(a + ntfs::kAttrRealSize) <= kMostRunBytes / 8)
            bitmapBits = Le64(a + ntfs::kAttrRealSize) * 8;
    }
    const ImageRun* boot = nullptr;
    for (const ImageRun& r : s.runList)
        if (r.record.mftRecord == ntfs::kBootRecordNumber) {
            boot = &r;
            break;
        }
    if (boot == nullptr) {
        // Images made before they carried $Boot: $Bitmap alone tells.
        if (bitmapBits == 0) return Refuse("the image does not tell the size of its volume ($Boot and $Bitmap are missing)");
        s.volumeClusters = bitmapBits;
        return true;
    }
    std::uint8_t sector[512];
    if (boot->record.dataBytes == 0 || boot->record.runBytes < sizeof sector ||
        !records.Read(sector, sizeof sector, boot->dataAt) || !IsNtfsBootSector(sector))
        return Refuse("the image's $Boot does not start with an NTFS boot sector");
    const NtfsGeometry g = ReadGeometry(sector);
    const bool sectorSize = g.bytesPerSector >= 512 && g.bytesPerSector <= 4096 && (g.bytesPerSector & (g.bytesPerSector - 1)) == 0;
    if (!sectorSize || g.sectorsPerCluster == 0 || ClusterBytes(g) != cluster)
        return Refuse("the image's boot sector gives " + std::to_string(g.bytesPerSector) + "-byte sectors and " +
                      std::to_string(ClusterBytes(g)) + "-byte clusters, its header " + std::to_string(cluster) +
                      "-byte clusters");
    if (FileRecordSize(g) != ntfs::kRecordSize)
        return Refuse("the image's boot sector gives " + std::to_string(FileRecordSize(g)) + "-byte file records, not 1024");
    s.volumeClusters = g.totalSectors / g.sectorsPerCluster;
    if (s.volumeClusters == 0 || (bitmapBits != 0 && s.volumeClusters > bitmapBits))
        return Refuse("the image's boot sector gives its volume " + std::to_string(s.volumeClusters) +
                      " clusters, its $Bitmap " + std::to_string(bitmapBits));
    if (s.volumeClusters > kMostRunBytes / cluster) return Refuse("the image's boot sector gives an impossible volume size");
    // Where the boot sector puts $MFT and its mirror is where their records do.
    std::vector<Pair> pairs;
    for (auto [number, lcn] : {std::pair{ntfs::kMftRecordNumber, g.mftLcn}, {ntfs::kMirrorRecordNumber, g.mftMirrorLcn}}) {
        const std::uint8_t* a = LoadRecord(number) ? FindAttribute(record.data(), ntfs::kRecordSize, ntfs::kAttrTypeData) : nullptr;
        if (a == nullptr || !IsNonResident(a) || !DecodePairs(a, pairs) || pairs.empty() || pairs[0].sparse || pairs[0].lcn != lcn)
            return Refuse("the image's boot sector puts " + std::string(number == 0 ? "$MFT" : "$MFTMirr") + " at cluster " +
                          std::to_string(lcn) + ", its file record elsewhere");
    }
    return true;
}

bool Judge::JudgeRuns() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;  // (first cluster, clusters) of each run on disk
    std::vector<Pair> pairs;
    std::uint64_t pairsRecord = ~0ull;
    std::uint16_t pairsAttribute = 0;
    for (ImageRun& r : s.runList) {
        const ImageExtentRecord& x = r.record;
        const std::string run = "run " + std::to_string(x.sequence) + " (file record " + std::to_string(x.mftRecord) + ")";
        if (x.mftRecord != pairsRecord || x.attributeId != pairsAttribute) {
            if (x.mftRecord >= s.mftRecordCount) return Refuse(run + " names a record beyond the image's $MFT");
            if (!LoadRecord(x.mftRecord))
                return Refuse(run + ": the record is damaged in the image's $MFT" +
                              (records.Problem().empty() ? "" : " (" + records.Problem() + ")"));
            const std::uint8_t* a = AttributeWithId(record.data(), x.attributeId);
            if (a == nullptr || !IsNonResident(a) || !DecodePairs(a, pairs))
                return Refuse(run + " names an attribute its record does not hold on disk");
            pairsRecord = x.mftRecord;
            pairsAttribute = x.attributeId;
        }
        if (x.runIndex >= pairs.size()) return Refuse(run + " is not in its attribute's run list");
        const Pair& p = pairs[x.runIndex];
        if (p.sparse != (x.dataBytes == 0) || p.length > kMostRunBytes / cluster || p.length * cluster != x.runBytes)
            return Refuse(run + " differs from its attribute's run list");
        if (p.sparse) continue;
        if (p.lcn >= s.volumeClusters || p.length > s.volumeClusters - p.lcn)
            return Refuse(run + " lies outside the volume (clusters " + std::to_string(p.lcn) + " to " +
                          std::to_string(p.lcn + p.length) + " of " + std::to_string(s.volumeClusters) + ")");
        taken.emplace_back(p.lcn, p.length);
        r.lcn = p.lcn;
    }
    std::sort(taken.begin(), taken.end());
    for (std::size_t i = 1; i < taken.size(); ++i)
        if (taken[i].first < taken[i - 1].first + taken[i - 1].second)
            return Refuse("two runs of the image share cluster " + std::to_string(taken[i].first));
    return true;
}

bool Judge::JudgeMirror() {
    const std::uint8_t* a =
        LoadRecord(ntfs::kMirrorRecordNumber) ? FindAttribute(record.data(), ntfs::kRecordSize, ntfs::kAttrTypeData) : nullptr;
    std::vector<Pair> pairs;
    if (a == nullptr || !IsNonResident(a) || !DecodePairs(a, pairs) || pairs.empty())
        return Refuse("the image's $MFTMirr record has no data on disk");
    std::uint64_t clusters = 0;
    for (const Pair& p : pairs) {
        if (p.sparse || p.lcn >= s.volumeClusters || p.length > s.volumeClusters - p.lcn)
            return Refuse("the image's $MFTMirr record puts its data outside the volume (cluster " + std::to_string(p.lcn) + ")");
        clusters += p.length;
    }
    const std::uint64_t size = Le64(a + ntfs::kAttrRealSize);
    if (size == 0 || size > clusters * cluster || size > s.mftRecordCount * ntfs::kRecordSize)
        return Refuse("the image's $MFTMirr record gives its size as " + std::to_string(size) + " bytes");
    // Every run of it is carried, so that a restore places the mirror
    // itself instead of writing where the source's record said.
    std::uint64_t carried = 0, wanted = 0;
    for (const ImageRun& r : s.runList)
        if (r.record.mftRecord == ntfs::kMirrorRecordNumber && r.record.attributeId == AttributeId(a)) ++carried;
    for (const Pair& p : pairs)
        if (p.length != 0) ++wanted;
    if (carried != wanted) return Refuse("the image does not carry all of $MFTMirr's data");
    return true;
}

}  // namespace

ImageSummary SummarizeImage(platform::Handle f) {
    ImageSummary s;
    std::uint8_t buf[kImageHeaderBytes];
    if (f == platform::kInvalidHandle) {
        s.problem = "cannot open the image";
        return s;
    }
    ImageFileReader reader(f);
    if (!reader.Open()) {
        s.problem = reader.Problem();
        return s;
    }
    s.version = reader.Version();
    s.imageBytes = reader.ImageBytes();
    s.fileBytes = reader.ClearBytes();
    s.blocks = reader.End().blocks;
    if (s.version == 2 && (reader.Container().flags & kImageFlagRaw) != 0) {
        s.raw = true;
        s.dataBytes = s.fileBytes;
        s.ok = reader.End().runs == 0 && reader.End().dataBytes == s.fileBytes;
        if (!s.ok) s.problem = "its end record counts run records or data that a raw image does not have";
        return s;
    }
    if (s.fileBytes < kImageHeaderBytes || !reader.Read(buf, kImageHeaderBytes, 0) || !DecodeImageHeader(buf, &s.header)) {
        s.problem = !reader.Problem().empty() ? reader.Problem() : "the image header is missing or has no marker";
        return s;
    }
    const std::uint32_t c = s.header.bytesPerCluster;
    if (c < kImageClusterMin || c > kImageClusterMax || (c & (c - 1)) != 0) {
        s.problem = "the image header gives " + std::to_string(c) + " bytes per cluster, which no NTFS volume has";
        return s;
    }
    Judge judge(f, s);
    judge.cluster = c;
    s.ok = judge.Walk() && judge.JudgeMft() && judge.JudgeVolume() && judge.JudgeRuns() && judge.JudgeMirror();
    if (!s.ok) s.runList.clear();
    return s;
}

ImageSummary SummarizeImage(const std::string& path) {
    std::string partsProblem;
    platform::Handle f = platform::OpenImageParts(path, &partsProblem);
    if (f == platform::kInvalidHandle) {
        ImageSummary s;
        s.problem = partsProblem.empty() ? "cannot open the image as a regular file" : partsProblem;
        return s;
    }
    ImageSummary s = SummarizeImage(f);
    platform::CloseFile(f);
    return s;
}

}  // namespace tav
