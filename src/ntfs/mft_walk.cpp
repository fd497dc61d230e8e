/*
 * Turns loaded file records into an ordered stream of Extent chunks, one call to Next at a time.
 * EnterAttribute picks the next non-resident attribute to walk. NextPair decodes one mapping pair
 * at a time and keeps the running LCN. Next slices each run into chunks of at most maxChunk_
 * bytes. The position (record_, attribute_, pairPos_, lcn_ and the byte counters) persists between
 * calls. records_ is held by reference, so the vector must outlive the walk. Once failed_ is set,
 * no further extents are returned.
 */
#include "ntfs/mft_walk.h"

#include <algorithm>

#include "ntfs/attribute.h"
#include "ntfs/layout.h"
#include "ntfs/runlist.h"

namespace tav {

MftWalk::MftWalk(const std::vector<MftRecord>& records, const NtfsGeometry& geometry, std::uint32_t maxChunkBytes)
    : records_(records), clusterBytes_(ClusterBytes(geometry)), maxChunk_(maxChunkBytes) {}

namespace {
bool Skipped(std::uint64_t record) {
    return record == ntfs::kBitmapRecordNumber || record == ntfs::kBadClusRecordNumber;
}
}  // namespace

// Moves attr_ to the next walkable attribute, across records.
bool MftWalk::EnterAttribute() {
    for (; record_ < records_.size(); ++record_, attribute_ = 0) {
        const MftRecord& rec = records_[record_];
        if (Skipped(rec.recordNumber)) continue;
        while (attribute_ < rec.attributes.size()) {
            const AttributeCopy& a = rec.attributes[attribute_++];
            // Resident attributes have no runs and are never walked.
            if (!IsNonResident(a.data())) continue;
            if (rec.recordNumber == ntfs::kMftRecordNumber && AttributeType(a.data()) != ntfs::kAttrTypeData)
                continue;
            const std::uint32_t runs = Le16(a.data() + ntfs::kAttrRunsOffset);
            // A runs offset at or past the attribute's size leaves no mapping pairs, so the
            // attribute is skipped.
            if (runs >= a.size()) continue;
            attr_ = a.data();
            pairPos_ = runs;
            // runIndex_ starts at -1 so the first pair becomes run 0. lcn_ is reset because each
            // pair's offset is relative to the previous run's LCN, beginning from 0.
            runIndex_ = -1;
            lcn_ = 0;
            return true;
        }
    }
    attr_ = nullptr;
    return false;
}

// Moves to the next run with something to yield; false at the end of the
// current attribute.
bool MftWalk::NextPair() {
    const std::uint32_t length = AttributeLength(attr_);
    while (pairPos_ < length) {
        RunPair pair;
        PairResult r = ReadRunPair(attr_ + pairPos_, attr_ + length, &pair);
        if (r == PairResult::kEnd) return false;
        // The run index is capped because Extent stores it as a uint16_t.
        if (r == PairResult::kMalformed || runIndex_ >= 0xFFFF) {
            failed_ = true;
            errorText_ = "malformed run list in file record " + std::to_string(records_[record_].recordNumber);
            return false;
        }
        std::int64_t lcn = lcn_;
        // The walk fails on any pair whose byte length would overflow 64 bits, or whose offset
        // NextLcn rejects.
        if (pair.length > UINT64_MAX / clusterBytes_ ||
            (!pair.sparse && !NextLcn(lcn_, pair.offset, &lcn))) {
            failed_ = true;
            errorText_ = "run list out of range in file record " + std::to_string(records_[record_].recordNumber);
            return false;
        }
        ++runIndex_;
        pairPos_ += pair.size;
        runBytes_ = pair.length * clusterBytes_;
        bytesDone_ = 0;
        // A sparse run leaves lcn_ unchanged, since the function returns before it is updated.
        if (pair.sparse) {
            bytesLeft_ = 0;
            return true;  // one extent without data
        }
        lcn_ = lcn;
        // A zero-length run still moves the LCN, so the next offset stays relative to it.
        if (runBytes_ == 0) continue;  // moves the LCN, yields nothing
        bytesLeft_ = runBytes_;
        return true;
    }
    return false;
}

bool MftWalk::Next(Extent* out) {
    if (failed_) return false;
    for (;;) {
        if (attr_ != nullptr && bytesLeft_ > 0) {
            // For example, a 10 MiB run with 4 MiB chunks yields 4, 4 and 2 MiB, at offsetInRun 0,
            // 8192 and 16384 sectors.
            const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesLeft_, maxChunk_));
            *out = Extent{records_[record_].recordNumber,
                          AttributeId(attr_),
                          static_cast<std::uint16_t>(runIndex_),
                          runBytes_,
                          bytesDone_ / 512,
                          chunk,
                          static_cast<std::uint64_t>(lcn_) * clusterBytes_ + bytesDone_};
            bytesDone_ += chunk;
            bytesLeft_ -= chunk;
            return true;
        }
        if (attr_ != nullptr) {
            if (NextPair()) {
                // A sparse run yields one extent with zero chunkBytes and volumeOffset.
                if (bytesLeft_ == 0) {  // sparse run
                    *out = Extent{records_[record_].recordNumber, AttributeId(attr_),
                                  static_cast<std::uint16_t>(runIndex_), runBytes_, 0, 0, 0};
                    return true;
                }
                continue;
            }
            if (failed_) return false;
        }
        // When EnterAttribute finds no further attribute, the walk has ended.
        if (!EnterAttribute()) return false;
    }
}

bool CountCarriedBytes(const std::vector<MftRecord>& records, const NtfsGeometry& geometry, std::uint64_t* all,
                       std::uint64_t* toPlace, std::string* error) {
    MftWalk walk(records, geometry);
    *all = *toPlace = 0;
    Extent x;
    while (walk.Next(&x)) {
        *all += x.chunkBytes;
        // $MFT and $Boot bytes are counted in `all` but never in `toPlace`.
        if (x.mftRecord != ntfs::kMftRecordNumber && x.mftRecord != ntfs::kBootRecordNumber) *toPlace += x.chunkBytes;
    }
    if (walk.Failed() && error) *error = walk.ErrorText();
    return !walk.Failed();
}

}  // namespace tav
