/*
 * Judges a volume image without writing anything. SummarizeImage refuses disk images and indexes
 * by their container flags, and for a raw image it checks only the end record's counts. Otherwise
 * it decodes the image header, builds ImageRules for its cluster size, and has a Walker pass every
 * run record to the rules in order. The rules load $MFT file records from the image through the
 * Walker, which uses a second reader for them and caches the last record it loaded. The counts go
 * into the summary whatever the outcome.
 */
#include "engine/image_summary.h"

#include <algorithm>
#include <utility>

#include "engine/disk_image.h"
#include "engine/image_reader.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "platform/image_parts.h"
#include "platform/file.h"

namespace tav {
namespace {

// The image's run records read in order, each judged as it is read; the
// file records the judge asks for come from the image's own copy of $MFT.
struct Walker {
    ImageSummary& s;
    ImageFileReader records;  // reads of file records, apart from the walk's reads
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(ntfs::kRecordSize);
    // ~0ull marks the cache as empty. Load clears it before reading, so a failed read leaves no
    // stale match.
    std::uint64_t recordNumber = ~0ull;  // which record `record` holds
    // $MFT's runs so far: where each one's data lies in the clear bytes, and its length.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mftRuns;
    // This is the total of $MFT bytes met so far. Load reaches only records lying wholly inside
    // it, so a record can be loaded only after the walk has passed its data.
    std::uint64_t mftCarried = 0;

    const SummaryWatch& watch;

    Walker(platform::Handle f, ImageSummary& summary, const SummaryWatch& w) : s(summary), records(f), watch(w) {
        records.Open();
    }

    // Every so many records: how far the walk is, and whether to go on.
    bool GoOn(std::uint64_t pos, std::uint64_t record) {
        // The test runs on record 0 and then every 64th record, so a stop can end the walk before
        // any record is judged.
        constexpr std::uint64_t kEvery = 64;
        if (record % kEvery != 0) return true;
        if (watch.progress) watch.progress(pos, s.fileBytes);
        return !watch.stopWanted || !watch.stopWanted() || Refuse("the judgement of the image was stopped");
    }

    bool Refuse(const std::string& why) {
        // Only the first reason is kept, so failures reported while unwinding do not replace it.
        if (s.problem.empty()) s.problem = why;
        return false;
    }

    // File record `n` as the image's copy of $MFT holds it, fix-ups applied.
    const std::uint8_t* Load(std::uint64_t n) {
        if (n == recordNumber) return record.data();
        recordNumber = ~0ull;
        if (n >= mftCarried / ntfs::kRecordSize) return nullptr;
        // The $MFT runs lie end to end: runStart is where each begins in $MFT's bytes, and dataAt
        // is where its data lies in the clear bytes. A record that crosses the end of one run
        // takes its first part from that run's end and its rest from the start of the next run's
        // data.
        const std::uint64_t from = n * ntfs::kRecordSize;
        std::uint64_t runStart = 0, done = 0;
        for (const auto& [dataAt, runBytes] : mftRuns) {
            const std::uint64_t runEnd = runStart + runBytes;
            while (from + done >= runStart && from + done < runEnd && done < ntfs::kRecordSize) {
                const std::uint64_t n2 = std::min<std::uint64_t>(ntfs::kRecordSize - done, runEnd - (from + done));
                if (!records.Read(record.data() + done, static_cast<std::uint32_t>(n2), dataAt + (from + done - runStart)))
                    return nullptr;
                done += n2;
            }
            runStart = runEnd;
        }
        // A record that is not wholly covered, that lacks the file-record signature or that fails
        // its fix-ups gives nullptr, and the rules decide what that means.
        if (done != ntfs::kRecordSize || Le32(record.data()) != ntfs::kFileSignature ||
            ApplyFixups(record.data(), ntfs::kRecordSize) != FixupResult::kOk)
            return nullptr;
        recordNumber = n;
        return record.data();
    }

    bool Walk(platform::Handle file, ImageRules& rules);
};

bool Walker::Walk(platform::Handle file, ImageRules& rules) {
    const RecordSource source = [this](std::uint64_t n) { return Load(n); };
    std::uint8_t buf[kImageRecordBytes];
    std::uint8_t sector[512];
    ImageFileReader reader(file);
    if (!reader.Open()) return Refuse(reader.Problem());
    // Records begin right after the image header. Each fixed-size record is followed by runBytes
    // of data, unless its dataBytes is zero.
    std::uint64_t pos = kImageHeaderBytes;
    for (std::uint64_t n = 0; pos < s.fileBytes; ++n) {
        if (!GoOn(pos, n)) return false;
        ImageExtentRecord r;
        // Too few bytes left for a whole record counts as damage. In the message, the reader's own
        // problem, when there is one, comes first.
        if (s.fileBytes - pos < kImageRecordBytes || !reader.Read(buf, kImageRecordBytes, pos) || !DecodeImageRecord(buf, &r))
            return Refuse(!reader.Problem().empty() ? reader.Problem()
                                                    : "a run record at byte " + std::to_string(pos) + " is damaged or cut short");
        if (!rules.TakeRecord(r)) return Refuse(rules.Problem() + " (at byte " + std::to_string(pos) + ")");
        pos += kImageRecordBytes;
        const std::uint64_t dataAt = pos;
        std::uint32_t first = 0;
        if (r.dataBytes != 0) {
            if (s.fileBytes - pos < r.runBytes) return Refuse("the image ends inside the data of run " + std::to_string(r.sequence));
            // $MFT's run is noted before JudgeRun, so the judge can already load records from this
            // same run.
            if (r.mftRecord == ntfs::kMftRecordNumber) {
                mftRuns.emplace_back(dataAt, r.runBytes);
                mftCarried += r.runBytes;
            }
            // $Boot's first sector tells the volume's geometry.
            if (r.mftRecord == ntfs::kBootRecordNumber && r.runBytes >= sizeof sector) {
                // Only the first 512 bytes are read. `first` tells JudgeRun how many it got, and
                // zero means no sector.
                if (!reader.Read(sector, sizeof sector, dataAt)) return Refuse(reader.Problem());
                first = sizeof sector;
            }
            pos += r.runBytes;
        }
        if (!rules.JudgeRun(r, source, first != 0 ? sector : nullptr, first, dataAt)) return Refuse(rules.Problem());
    }
    if (!rules.Finish(source)) return Refuse(rules.Problem());
    // Version 1 has no end record, so the walk itself is the whole check.
    if (reader.Version() != 2) return true;
    // A version-2 image also counts them at its end, and in its header what
    // a restore from a pipe must make room for.
    if (reader.End().runs != rules.Runs() || reader.End().dataBytes != rules.DataBytes())
        return Refuse("the image's end record counts " + std::to_string(reader.End().runs) + " runs and " +
                      std::to_string(reader.End().dataBytes) + " bytes of data, its records " +
                      std::to_string(rules.Runs()) + " and " + std::to_string(rules.DataBytes()));
    return JudgeHeaderCounts(reader.Container(), rules, &s.problem);
}

}  // namespace

ImageSummary SummarizeImage(platform::Handle f) { return SummarizeImage(f, SummaryWatch{}); }

ImageSummary SummarizeImage(platform::Handle f, const SummaryWatch& watch) {
    ImageSummary s;
    std::uint8_t buf[kImageHeaderBytes];
    if (f == platform::kInvalidHandle) {
        s.problem = "cannot open the image";
        return s;
    }
    // The image of a whole disk is restored whole, or a partition of it.
    std::uint8_t first[kContainerHeaderBytes];
    ContainerHeader container;
    std::string why;
    // A container whose flags are neither 0 nor raw is a disk image or an index, and it is refused
    // before the reader opens it. A failed read or a missing magic falls through to the reader.
    if (platform::ReadFileAt(f, first, sizeof first, 0) && IsContainerMagic(first) &&
        DecodeContainerHeader(first, &container, &why) && container.flags != 0 && container.flags != kImageFlagRaw) {
        s.problem = (container.flags & kImageFlagDiskHead) != 0
                        ? "it is the image of a whole disk: restore it with \"tavolin disk restore\", or one partition "
                          "of it as IMAGE:N (\"tavolin probe\" lists them)"
                        : "it is the index of a disk image, not an image of a volume";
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
    // A raw image has no header and no records, so it passes only with zero runs and with data
    // equal to all of its clear bytes.
    if (s.version == 2 && (reader.Container().flags & kImageFlagRaw) != 0) {
        s.raw = true;
        s.dataBytes = s.fileBytes;
        s.ok = reader.End().runs == 0 && reader.End().dataBytes == s.fileBytes;
        if (!s.ok) s.problem = "its end record counts run records or data that a raw image does not have";
        return s;
    }
    // The length is tested first, so that a file shorter than a header is not read past its end.
    if (s.fileBytes < kImageHeaderBytes || !reader.Read(buf, kImageHeaderBytes, 0) || !DecodeImageHeader(buf, &s.header)) {
        s.problem = !reader.Problem().empty() ? reader.Problem() : "the image header is missing or has no marker";
        return s;
    }
    const std::uint32_t c = s.header.bytesPerCluster;
    ImageRules rules(c);
    // ImageRules reports a cluster size it does not accept through Problem, right after it is
    // built.
    if (!rules.Problem().empty()) {
        s.problem = rules.Problem();
        return s;
    }
    Walker walker(f, s, watch);
    s.ok = walker.Walk(f, rules);
    // The counts are copied as far as the walk got, even when it failed; extents are copied only
    // when every check passed.
    s.runs = rules.Runs();
    s.dataBytes = rules.DataBytes();
    s.mftBytes = rules.MftBytes();
    s.bootBytes = rules.BootBytes();
    s.mftRecordCount = rules.MftRecordCount();
    s.volumeClusters = rules.VolumeClusters();
    if (s.ok) s.extents = rules.TakeExtents();
    return s;
}

ImageSummary SummarizeImage(const std::string& path) {
    std::string partsProblem;
    platform::Handle f = OpenImagePath(path, &partsProblem);
    if (f == platform::kInvalidHandle) {
        ImageSummary s;
        // OpenImagePath may give its own reason; otherwise the general one is used.
        s.problem = partsProblem.empty() ? "cannot open the image as a regular file" : partsProblem;
        return s;
    }
    ImageSummary s = SummarizeImage(f);
    platform::CloseFile(f);
    return s;
}

}  // namespace tav
