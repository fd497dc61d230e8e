// The MFT walk: a volume's file data as an ordered stream of extents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/mft_record.h"

namespace tav {

// One chunk of one data run.
struct Extent {
    std::uint64_t mftRecord = 0;
    std::uint16_t attributeId = 0;
    std::uint16_t runIndex = 0;
    std::uint64_t runBytes = 0;     // the whole run, in bytes
    std::uint64_t offsetInRun = 0;  // 512-byte sectors before this chunk
    std::uint32_t chunkBytes = 0;   // 0 for a sparse run
    std::uint64_t volumeOffset = 0;  // byte on the volume where the chunk starts (data chunks)
};

// Walks the records in order, their non-resident attributes in record
// order, runs in mapping-pair order and chunks of at most `maxChunkBytes`
// in ascending offset. $Bitmap and $BadClus are left out, and of $MFT only
// its $DATA is walked. $Boot's data (the boot sectors with their code) is
// walked: a copy takes its code from there.
class MftWalk {
public:
    static constexpr std::uint32_t kMaxChunkBytes = 4u << 20;

    MftWalk(const std::vector<MftRecord>& records, const NtfsGeometry& geometry,
            std::uint32_t maxChunkBytes = kMaxChunkBytes);

    // The next extent; false at the end of the volume or on a malformed run
    // list (then Failed() is true).
    bool Next(Extent* out);
    // Drops what is left of the current run.
    void SkipRun() { bytesLeft_ = 0; }
    bool Failed() const { return failed_; }
    const std::string& ErrorText() const { return errorText_; }
    // Index in the record list of the record being walked.
    std::size_t RecordIndex() const { return record_; }

private:
    bool EnterAttribute();
    bool NextPair();

    const std::vector<MftRecord>& records_;
    const std::uint64_t clusterBytes_;
    const std::uint32_t maxChunk_;

    std::size_t record_ = 0;
    std::size_t attribute_ = 0;  // index of the next attribute to enter
    const std::uint8_t* attr_ = nullptr;
    std::uint32_t pairPos_ = 0;
    int runIndex_ = -1;
    std::int64_t lcn_ = 0;
    std::uint64_t runBytes_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::uint64_t bytesDone_ = 0;
    bool failed_ = false;
    std::string errorText_;
};

// The bytes a transfer of these records carries: in all, and those a
// destination must find room for (all but $MFT's, which goes where the
// destination's own lies, and $Boot's, whose code lands in the
// destination's own boot sectors). Counted by a walk that reads nothing.
// False when a run list is malformed.
bool CountCarriedBytes(const std::vector<MftRecord>& records, const NtfsGeometry& geometry, std::uint64_t* all,
                       std::uint64_t* toPlace, std::string* error);

}  // namespace tav
