// Data runs (mapping pairs) of non-resident attributes.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

struct DataRun {
    std::uint64_t length = 0;  // clusters
    std::uint64_t vcn = 0;     // first cluster of the run within the attribute
    std::uint64_t lcn = 0;     // absolute first cluster; a sparse run repeats the previous run's
    bool sparse = false;       // no clusters on disk
};

// One mapping pair as it stands in the attribute.
struct RunPair {
    std::uint64_t length = 0;
    std::int64_t offset = 0;  // relative to the previous run's LCN
    bool sparse = false;      // the pair has no offset bytes
    std::uint32_t size = 0;   // bytes the pair takes, header included
};

// The length and the signed offset fields of the pair whose header byte
// `pair` points at. The caller makes sure the whole pair is readable.
std::uint64_t RunLengthField(const std::uint8_t* pair);
std::int64_t RunOffsetField(const std::uint8_t* pair);

enum class PairResult { kPair, kEnd, kMalformed };

// Decodes the pair at `pair` when it lies whole before `end`: kEnd at a
// zero header byte, kMalformed when the pair runs past `end` or its field
// widths exceed 8 bytes.
PairResult ReadRunPair(const std::uint8_t* pair, const std::uint8_t* end, RunPair* out);

// The LCN a non-sparse pair leads to from `lcn`: false when it would leave
// 0 .. 2^63 (a damaged list).
bool NextLcn(std::int64_t lcn, std::int64_t offset, std::int64_t* next);

// Decodes the run list of a non-resident attribute (bounded by its length).
// Returns the number of runs; 0 with an empty list when the attribute is not
// non-resident. `malformed`, when given, tells whether decoding stopped on a
// pair that did not fit or on an LCN outside 0..2^63.
std::size_t DecodeRuns(const std::uint8_t* attr, std::vector<DataRun>& runs, bool* malformed = nullptr);

// Encodes runs as mapping pairs (each field in the fewest bytes that keep
// its sign; sparse runs without offset bytes), ending with a zero byte.
std::vector<std::uint8_t> EncodeRuns(const std::vector<DataRun>& runs);

// Appends a run, merging it into the last one when it continues it on disk
// (or continues a sparse run with another sparse one).
void AppendRun(std::vector<DataRun>& runs, std::uint64_t lcn, std::uint64_t length, bool sparse);

// The LCN behind `vcn` (0 inside a sparse run) and the clusters from it to
// the end of its run. False when the attribute does not map the VCN.
bool MapVcn(const std::uint8_t* attr, std::uint64_t vcn, std::uint64_t* lcn, std::uint64_t* clustersLeft);

}  // namespace tav
