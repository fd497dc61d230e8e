/*
 * Decodes and encodes NTFS mapping pairs. In each pair, the low nibble of the header byte gives
 * the width of the length field and the high nibble gives the width of the offset field, and both
 * fields are little-endian. DecodeRuns walks the pairs with ReadRunPair, accumulating LCNs with
 * NextLcn and VCNs from the attribute's first VCN. MapVcn searches that decoded list, EncodeRuns
 * writes offsets back as deltas from the previous real run, and AppendRun builds run vectors while
 * merging adjacent runs.
 */
#include "ntfs/runlist.h"

#include "ntfs/attribute.h"
#include "ntfs/layout.h"

namespace tav {

std::uint64_t RunLengthField(const std::uint8_t* pair) {
    const unsigned l = pair[0] & 0x0F;
    std::uint64_t v = 0;
    // Bytes l down to 1 are read most significant first. A width above 8 leaves the value at 0.
    for (unsigned i = l; i >= 1 && l <= 8; --i) v = (v << 8) | pair[i];
    return v;
}

std::int64_t RunOffsetField(const std::uint8_t* pair) {
    const unsigned l = pair[0] & 0x0F;
    const unsigned f = pair[0] >> 4;
    if (f == 0 || f > 8) return 0;
    // Sign extension starts from all ones when the highest offset byte is negative. For example, f
    // = 1 with byte 0xFE gives ~0 << 8 | 0xFE, which is -2.
    std::uint64_t v = static_cast<std::int8_t>(pair[l + f]) < 0 ? ~0ull : 0;  // sign from the last byte
    for (unsigned i = l + f; i > l; --i) v = (v << 8) | pair[i];
    return static_cast<std::int64_t>(v);
}

PairResult ReadRunPair(const std::uint8_t* pair, const std::uint8_t* end, RunPair* out) {
    if (pair >= end) return PairResult::kMalformed;
    if (pair[0] == 0) return PairResult::kEnd;
    const unsigned l = pair[0] & 0x0F;
    const unsigned f = pair[0] >> 4;
    // Both widths must be at most 8, and the header byte plus both fields must lie before `end`.
    if (l > 8 || f > 8 || end - pair < static_cast<std::ptrdiff_t>(1 + l + f)) return PairResult::kMalformed;
    out->length = RunLengthField(pair);
    out->offset = RunOffsetField(pair);
    out->sparse = f == 0;
    out->size = 1 + l + f;
    return PairResult::kPair;
}

bool NextLcn(std::int64_t lcn, std::int64_t offset, std::int64_t* next) {
    std::int64_t sum = 0;
    // The pair is rejected when the sum overflows or goes negative.
    if (__builtin_add_overflow(lcn, offset, &sum) || sum < 0) return false;
    *next = sum;
    return true;
}

std::size_t DecodeRuns(const std::uint8_t* attr, std::vector<DataRun>& runs, bool* malformed) {
    runs.clear();
    if (malformed) *malformed = false;
    if (!IsNonResident(attr)) return 0;
    const std::uint8_t* end = attr + AttributeLength(attr);
    const std::uint8_t* p = attr + Le16(attr + ntfs::kAttrRunsOffset);
    // VCNs start at the attribute's first VCN, so an extent that begins partway into the attribute
    // maps to the right VCNs.
    std::uint64_t vcn = Le64(attr + ntfs::kAttrFirstVcn);
    std::int64_t lcn = 0;
    RunPair pair;
    for (;;) {
        if (p >= end) break;  // the attribute ends without a terminator: stop there
        PairResult r = ReadRunPair(p, end, &pair);
        if (r == PairResult::kEnd) break;
        if (r == PairResult::kMalformed) {
            if (malformed) *malformed = true;
            break;
        }
        // A sparse pair leaves lcn unchanged, so the next offset counts from the last run that had
        // clusters.
        if (!pair.sparse && !NextLcn(lcn, pair.offset, &lcn)) {
            if (malformed) *malformed = true;
            break;
        }
        // A sparse run stores the last real LCN (0 before any real run) in lcn, as DataRun
        // describes.
        runs.push_back(DataRun{pair.length, vcn, static_cast<std::uint64_t>(lcn), pair.sparse});
        vcn += pair.length;
        p += pair.size;
    }
    return runs.size();
}

bool MapVcn(const std::uint8_t* attr, std::uint64_t vcn, std::uint64_t* lcn, std::uint64_t* clustersLeft) {
    // A VCN beyond the attribute's last VCN fails without decoding.
    if (!IsNonResident(attr) || vcn > Le64(attr + ntfs::kAttrLastVcn)) return false;
    std::vector<DataRun> runs;
    // No malformed flag is passed, so a damaged list still maps every run decoded before the bad
    // pair.
    DecodeRuns(attr, runs);
    for (const DataRun& r : runs) {
        if (vcn >= r.vcn && vcn - r.vcn < r.length) {
            *lcn = r.sparse ? 0 : r.lcn + (vcn - r.vcn);
            *clustersLeft = r.length - (vcn - r.vcn);
            return true;
        }
    }
    return false;
}

}  // namespace tav

namespace tav {
namespace {

// Bytes needed for `v` as a signed little-endian field.
unsigned SignedWidth(std::int64_t v) {
    // This is the smallest byte count whose signed range holds v. For example, 200 needs 2 bytes,
    // since 1 byte covers only -128 to 127, while -2 needs 1 byte.
    unsigned n = 1;
    while (n < 8) {
        const std::int64_t lo = -(static_cast<std::int64_t>(1) << (8 * n - 1));
        const std::int64_t hi = (static_cast<std::int64_t>(1) << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return n;
}

}  // namespace

std::vector<std::uint8_t> EncodeRuns(const std::vector<DataRun>& runs) {
    std::vector<std::uint8_t> out;
    std::int64_t prev = 0;
    for (const DataRun& r : runs) {
        // A length is unsigned but stored as a field that must not read as
        // negative: one more byte when its top bit is set.
        const unsigned l = SignedWidth(static_cast<std::int64_t>(r.length));
        // The offset is relative to the last non-sparse LCN, which matches how DecodeRuns
        // accumulates it. Sparse runs do not move prev.
        const std::int64_t offset = r.sparse ? 0 : static_cast<std::int64_t>(r.lcn) - prev;
        const unsigned f = r.sparse ? 0 : SignedWidth(offset);
        out.push_back(static_cast<std::uint8_t>(l | (f << 4)));
        for (unsigned i = 0; i < l; ++i) out.push_back(static_cast<std::uint8_t>(r.length >> (8 * i)));
        for (unsigned i = 0; i < f; ++i)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * i)));
        if (!r.sparse) prev = static_cast<std::int64_t>(r.lcn);
    }
    // A zero header byte ends the list, where ReadRunPair reports kEnd.
    out.push_back(0);
    return out;
}

void AppendRun(std::vector<DataRun>& runs, std::uint64_t lcn, std::uint64_t length, bool sparse) {
    if (length == 0) return;
    if (!runs.empty()) {
        DataRun& last = runs.back();
        // Sparse runs always merge with a sparse predecessor, while real runs merge only when they
        // start at the cluster just after the last run ends.
        if (last.sparse == sparse && (sparse || last.lcn + last.length == lcn)) {
            last.length += length;
            return;
        }
    }
    const std::uint64_t vcn = runs.empty() ? 0 : runs.back().vcn + runs.back().length;
    // A new sparse run copies the previous run's LCN, or 0 for the first run, which keeps the
    // DataRun convention.
    runs.push_back(DataRun{length, vcn, sparse ? (runs.empty() ? 0 : runs.back().lcn) : lcn, sparse});
}

}  // namespace tav
