#include "ntfs/runlist.h"

#include "ntfs/attribute.h"
#include "ntfs/layout.h"

namespace tav {

std::uint64_t RunLengthField(const std::uint8_t* pair) {
    const unsigned l = pair[0] & 0x0F;
    std::uint64_t v = 0;
    for (unsigned i = l; i >= 1 && l <= 8; --i) v = (v << 8) | pair[i];
    return v;
}

std::int64_t RunOffsetField(const std::uint8_t* pair) {
    const unsigned l = pair[0] & 0x0F;
    const unsigned f = pair[0] >> 4;
    if (f == 0 || f > 8) return 0;
    std::uint64_t v = static_cast<std::int8_t>(pair[l + f]) < 0 ? ~0ull : 0;  // sign from the last byte
    for (unsigned i = l + f; i > l; --i) v = (v << 8) | pair[i];
    return static_cast<std::int64_t>(v);
}

PairResult ReadRunPair(const std::uint8_t* pair, const std::uint8_t* end, RunPair* out) {
    if (pair >= end) return PairResult::kMalformed;
    if (pair[0] == 0) return PairResult::kEnd;
    const unsigned l = pair[0] & 0x0F;
    const unsigned f = pair[0] >> 4;
    if (l > 8 || f > 8 || end - pair < static_cast<std::ptrdiff_t>(1 + l + f)) return PairResult::kMalformed;
    out->length = RunLengthField(pair);
    out->offset = RunOffsetField(pair);
    out->sparse = f == 0;
    out->size = 1 + l + f;
    return PairResult::kPair;
}

std::size_t DecodeRuns(const std::uint8_t* attr, std::vector<DataRun>& runs, bool* malformed) {
    runs.clear();
    if (malformed) *malformed = false;
    if (!IsNonResident(attr)) return 0;
    const std::uint8_t* end = attr + AttributeLength(attr);
    const std::uint8_t* p = attr + Le16(attr + ntfs::kAttrRunsOffset);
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
        if (!pair.sparse) {
            // LCNs stay within 0 .. 2^63; anything else is a damaged list.
            if ((pair.offset > 0 && lcn > INT64_MAX - pair.offset) || lcn + pair.offset < 0) {
                if (malformed) *malformed = true;
                break;
            }
            lcn += pair.offset;
        }
        runs.push_back(DataRun{pair.length, vcn, static_cast<std::uint64_t>(lcn), pair.sparse});
        vcn += pair.length;
        p += pair.size;
    }
    return runs.size();
}

bool MapVcn(const std::uint8_t* attr, std::uint64_t vcn, std::uint64_t* lcn, std::uint64_t* clustersLeft) {
    if (!IsNonResident(attr) || vcn > Le64(attr + ntfs::kAttrLastVcn)) return false;
    std::vector<DataRun> runs;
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
