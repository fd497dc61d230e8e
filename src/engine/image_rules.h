// The rules a .tvb image's run records keep, judged one record at a time
// in the order they come: by the judgement of an image file before a
// restore, by the reader of an image stream, and by the writer of every
// restore, before the data a rule governs is written. One judge, so that
// no path restores what another refuses.
//
// Two halves: the form and order of the records (TakeRecord, which needs
// nothing but the records), and each run against the file record that
// lists it, the volume and the other runs (JudgeRun, Finish), which read
// the file records of the image's copy of $MFT through a RecordSource.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/image_format.h"

namespace tav {

// Cluster sizes an image may carry (those NTFS can be formatted with).
inline constexpr std::uint32_t kImageClusterMin = 512;
inline constexpr std::uint32_t kImageClusterMax = 2u << 20;

// True when `bytes` is a cluster size an image may carry.
bool ImageClusterSizeValid(std::uint32_t bytes);

// File record `number` of the image's copy of $MFT, 1024 bytes with its
// fix-ups applied, as the image holds it (before a restore changes it); null
// when it cannot be had. Record 0 is asked for once its first run has come.
using RecordSource = std::function<const std::uint8_t*(std::uint64_t number)>;

// A run that has clusters on the source volume.
struct JudgedExtent {
    std::uint64_t lcn = 0;
    std::uint64_t clusters = 0;
    std::uint64_t tag = 0;  // the caller's own (where the data lies in the image)
};

class ImageRules {
public:
    explicit ImageRules(std::uint32_t clusterBytes);

    // The next run record's form and place in the order: sequence, sizes,
    // records ascending with $MFT's first, one attribute's runs together
    // and in order, no data of $Bitmap or $BadClus. False with Problem().
    bool TakeRecord(const ImageExtentRecord& r);

    // The run `r` (already taken) against its attribute's mapping pairs in
    // the record `records` gives: same index, length, sparse or not; for
    // $MFT's runs record 0 itself, for $Boot's its boot sector
    // (`firstData`: the start of the run's data, `firstLength` bytes of it;
    // only $Boot's first run needs it). `tag` goes with the run's extent.
    bool JudgeRun(const ImageExtentRecord& r, const RecordSource& records, const std::uint8_t* firstData,
                  std::uint32_t firstLength, std::uint64_t tag = 0);

    // After the last run: $MFT as large as its record says and carried
    // whole, the volume's size known, $MFTMirr carried whole and where the
    // boot sector puts it, every run inside the volume and apart from
    // every other. Extents() is sorted by cluster afterwards.
    bool Finish(const RecordSource& records);

    const std::string& Problem() const { return problem_; }

    // What the records counted.
    std::uint64_t Runs() const { return runs_; }
    std::uint64_t DataBytes() const { return dataBytes_; }
    std::uint64_t MftBytes() const { return mftBytes_; }
    std::uint64_t BootBytes() const { return bootBytes_; }
    // Known once $MFT's record was judged, and after Finish.
    std::uint64_t MftRecordCount() const { return mftRecordCount_; }
    std::uint64_t VolumeClusters() const { return volumeClusters_; }
    const std::vector<JudgedExtent>& Extents() const { return extents_; }
    std::vector<JudgedExtent> TakeExtents() { return std::move(extents_); }

private:
    struct Pair {
        std::uint64_t lcn = 0;
        std::uint64_t length = 0;
        bool sparse = false;
    };
    bool Refuse(const std::string& why);
    static bool DecodePairs(const std::uint8_t* attr, std::vector<Pair>& out);
    bool JudgeMftRecord(const RecordSource& records);
    bool JudgeMftSize();
    bool JudgeBootSector(const std::uint8_t* sector, std::uint32_t length, const RecordSource& records);
    bool BitmapBits(const RecordSource& records, std::uint64_t* bits);

    std::uint64_t cluster_;
    std::string problem_;
    // Form and order.
    std::uint64_t sequence_ = 0;
    std::uint64_t runs_ = 0;
    std::uint64_t lastRecord_ = 0;
    std::uint16_t lastAttribute_ = 0;
    std::uint32_t lastIndex_ = 0;
    bool mftDone_ = false;
    std::vector<std::uint16_t> attributesOfRecord_;
    std::uint64_t dataBytes_ = 0, mftBytes_ = 0, bootBytes_ = 0;
    // Against the records.
    bool mftJudged_ = false;
    bool mftSizeJudged_ = false;
    std::vector<Pair> mftPairs_;
    std::uint16_t mftAttribute_ = 0;
    std::uint64_t mftRealSize_ = 0;
    std::uint64_t mftRecordCount_ = 0;
    std::uint64_t pairsRecord_ = ~0ull;
    std::uint16_t pairsAttribute_ = 0;
    std::vector<Pair> pairs_;
    bool mirrorSeen_ = false;        // $MFTMirr's data attribute was judged
    std::uint16_t mirrorAttribute_ = 0;
    std::vector<Pair> mirrorPairs_;  // as its record had them then
    std::uint64_t mirrorSize_ = 0;
    std::uint64_t mirrorCarried_ = 0;
    bool bootSeen_ = false;
    std::uint64_t bootMftLcn_ = 0, bootMirrorLcn_ = 0;
    std::uint64_t volumeClusters_ = 0;
    std::vector<JudgedExtent> extents_;
};

struct ContainerHeader;

// The counts a version-2 image's header gives ahead of its data, for a
// reader that cannot look ahead, against what its records hold: its $MFT's
// records and the data a restore places besides $MFT's and $Boot's. False
// with the reason in `problem`.
bool JudgeHeaderCounts(const ContainerHeader& header, const ImageRules& rules, std::string* problem);

}  // namespace tav
