/*
 * Restores a whole-disk image, read from an image file or from standard input ("-"), onto a
 * destination disk. The image step judges the file, and proves every byte of it unless this is a
 * dry run, or reads the stream's head container; either way it turns the head's entries into
 * PartitionFacts for the plan step. The partitions step walks the head's entries in image order.
 * It restores each planned row through RestorePartition and, for a stream, reads past a left-out
 * section with PassSection. Each stream container's place and hash build up in HeldDiskImage, and
 * FinishStream checks them against the index and trailer that end the stream. The steps share
 * state through DiskCopyState, DiskHeld and HeldDiskImage objects that the step lambdas capture.
 */
#include "ops/disk_restore_operation.h"

#include <algorithm>

#include "bootfix/fat_rebuild.h"
#include "bootfix/format_volume.h"
#include "engine/disk_image.h"
#include "engine/disk_image_proof.h"
#include "engine/image_format.h"
#include "engine/image_rules.h"
#include "engine/image_stream.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "ntfs/volume_state.h"
#include "ops/claims.h"
#include "ops/raw_restore.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/image_parts.h"
#include "platform/paths.h"

namespace tav::ops {
namespace {

// The most clear bytes a disk image's head or index may hold.
constexpr std::uint64_t kHeadMaxBytes = kDiskHeaderBytes + std::uint64_t{kDiskMaxAreas} * kDiskAreaHeaderBytes +
                                        kDiskMaxAreaBytes + std::uint64_t{kDiskMaxPartitions} * kDiskEntryBytes;
// The bound ReadStreamContainer applies to the index container, as kHeadMaxBytes bounds the head:
// a container that would grow past it is refused while it is being buffered, before it is decoded.
constexpr std::uint64_t kIndexMaxBytes = kDiskIndexHeaderBytes + std::uint64_t{kDiskMaxPartitions} * kDiskIndexEntryBytes;

// The image as the first step opened and judged it, read through this one
// handle; or the stream, read in order.
struct HeldDiskImage {
    // Set only for an image file; both the destructor and the operation's AtEnd close it, and
    // AtEnd resets it to invalid so it is closed once.
    platform::Handle file = platform::kInvalidHandle;
    // For a file, what JudgeDiskImage found; for a stream, only its head is set, copied in at the
    // end of ImageStep, so the partitions step can walk head.partitions the same way in both
    // cases.
    DiskImage judged;
    bool stream = false;
    // What the stream gave so far: its image bytes, and each container's
    // place and hash as read, for the index at its end.
    std::uint64_t streamAt = 0;
    // headBytes, headHash and one entry per section container read from the stream, in stream
    // order; FinishStream compares this entry by entry with the stream's own index.
    DiskImageIndex read;
    ~HeldDiskImage() {
        if (file != platform::kInvalidHandle) platform::CloseFile(file);
    }
};

// The head's byte follows VolumeKind's order (0 kNtfs through 4 kOther); any larger byte, say 7,
// becomes kOther.
VolumeKind KindOf(std::uint8_t kind) { return kind <= 4 ? static_cast<VolumeKind>(kind) : VolumeKind::kOther; }

// A whole container of the stream, its clear bytes (no more than `most`)
// into `clear`: the head or the index.
bool ReadStreamContainer(HeldDiskImage& image, std::uint32_t flags, std::uint64_t most, std::vector<std::uint8_t>* clear,
                         std::array<std::uint8_t, 16>* hash, std::string* problem, const std::function<bool()>& stop) {
    // Each container gets a fresh reader on standard input, set up with the stop check and
    // FollowedByMore before Start reads the container's framing.
    ImageStreamReader in(platform::StandardInput());
    in.SetStop(stop);
    in.FollowedByMore();
    if (!in.Start()) return *problem = in.Problem(), false;
    // The flags must be exactly the expected one, so a volume image's head is refused here, with a
    // message naming the command that restores it.
    if (in.Container().flags != flags)
        return *problem = flags == kImageFlagDiskHead ? "the stream is not a disk image (it holds an image of a volume: restore "
                                                        "it with \"tavolin restore\")"
                                                      : "the stream has no disk image index where its index belongs",
               false;
    while (!in.AtEnd()) {
        if (!in.Problem().empty()) return *problem = in.Problem(), false;
        const std::uint32_t n = in.Buffered();
        // The size is checked before the buffer grows, so an oversized container is refused
        // without holding more than `most` bytes; with 1000 bytes held, a bound of 1024 and 100
        // bytes buffered, it stops here.
        if (clear->size() + n > most) return *problem = "its head or index is larger than a disk image's can be", false;
        const std::size_t at = clear->size();
        clear->resize(at + n);
        if (!in.Read(clear->data() + at, n)) return *problem = in.Problem(), false;
    }
    // A head or index container is finished with zero runs and zero data bytes, unlike a volume
    // section in PassSection, which passes its counted ones.
    if (!in.Problem().empty() || !in.Finish(0, 0)) return *problem = in.Problem(), false;
    *hash = in.EndHash();
    // streamAt keeps the stream position, so the next container's start is known; after the head
    // it equals the head's size, because streamAt starts at 0.
    image.streamAt += in.ImageRead();
    return true;
}

// Reads a section's header from the stream: a reader for the restore of
// partition `p`, its container's kind judged against the head's entry.
std::shared_ptr<ImageStreamReader> StartSection(const DiskImagePartition& p, const std::function<bool()>& stop,
                                                std::string* problem) {
    auto in = std::make_shared<ImageStreamReader>(platform::StandardInput());
    in->SetStop(stop);
    in->FollowedByMore();
    if (!in->Start()) return *problem = in->Problem(), nullptr;
    const bool raw = (in->Container().flags & kImageFlagRaw) != 0;
    const bool volume = p.carry == SectionCarry::kVolume;
    // A volume section must carry flags of exactly 0 and a raw one exactly kImageFlagRaw, and a
    // raw one must place as many bytes as its entry says; an entry of 104857600 bytes whose raw
    // container places 52428800 is refused.
    if (in->Container().flags != (volume ? 0u : kImageFlagRaw) || (raw && in->Container().dataToPlace != p.bytes))
        return *problem = "the section of partition " + std::to_string(p.number) + " is not the " +
                          (volume ? "volume image" : "raw image of " + std::to_string(p.bytes) + " bytes") +
                          " its entry says",
               nullptr;
    return in;
}

// Opens and judges the image, claims it, and fills state and held with the source's table, disk
// size, sector size and one PartitionFacts per entry, all before the destination is touched.
StepReport ImageStep(const DiskRestoreRequest& request, DiskCopyState& state, DiskHeld& held, HeldDiskImage& image,
                     Operation& o, Observer& observer) {
    const auto stop = [&o, &observer] { return o.StopRequested(observer); };
    const auto unusable = [&](const std::string& why) {
        return Refused("image", texts::ImageUnusable(image.stream ? std::string("standard input") : request.image, why));
    };
    DiskImageHead head;
    std::string error;
    if (image.stream) {
        // Standard input is refused when it was closed at start or is a terminal, since no image
        // could be read from it.
        if (platform::StandardStreamWasClosed(0)) return unusable("it was closed when tavolin started");
        if (platform::StdinIsTerminal()) return unusable("it is a terminal, not a stream");
        if (!ClaimStreamSource(platform::StandardInput(), "standard input", &held.claims, &error))
            return Refused("image", error);
        std::vector<std::uint8_t> clear;
        if (!ReadStreamContainer(image, kImageFlagDiskHead, kHeadMaxBytes, &clear, &image.read.headHash, &error, stop)) {
            if (o.StopRequested(observer)) return StepReport{"image", Outcome::kStopped, texts::Stopped(), 0};
            return unusable(error);
        }
        // The head's length in the stream is streamAt itself, since the head is the first
        // container.
        image.read.headBytes = image.streamAt;
        if (!DecodeDiskHead(clear.data(), clear.size(), &head, &error)) return unusable(error);
    } else {
        if (!ClaimSource(request.image, "image", &held.claims, &error)) return Refused("image", error);
        std::string partsProblem;
        image.file = platform::OpenImageParts(request.image, &partsProblem);
        if (image.file == platform::kInvalidHandle)
            return unusable(partsProblem.empty() ? texts::ImageNotReadableFile() : partsProblem);
        if (!IsDiskImage(image.file))
            return unusable("it is not the image of a whole disk (an image of a volume is restored with \"tavolin restore\")");
        image.judged = JudgeDiskImage(image.file);
        if (!image.judged.ok) return unusable(image.judged.problem);
        // Every byte is read once before anything is written; a plan alone
        // (--dry-run, the window's picture) needs the framing only.
        if (!request.dryRun) {
            // Every byte of the file is proven before anything is written, so a damaged section
            // stops the restore up front rather than partway through the disk.
            const DiskImageProof proof = ProveDiskImage(image.file, image.judged, request.image, stop);
            if (proof.stopped) return StepReport{"image", Outcome::kStopped, texts::Stopped(), 0};
            if (!proof.Sound()) return unusable(proof.problem);
        }
        head = image.judged.head;
    }
    state.sourceLayout = head.layout;
    state.sourceBytes = head.diskBytes;
    held.sourceSector = head.sectorBytes;
    held.facts.clear();
    for (const DiskImagePartition& p : head.partitions) {
        PartitionFacts f;
        f.number = p.number;
        f.kind = KindOf(p.kind);
        f.fileSystem = p.fileSystem;
        f.label = p.label;
        f.usedBytes = p.usedBytes;
        f.minBytes = p.minBytes;
        // An NTFS partition whose section is stored as sectors or zeros is reported as kOther; any
        // other kind keeps its kind.
        if (p.carry != SectionCarry::kVolume) f.kind = f.kind == VolumeKind::kNtfs ? VolumeKind::kOther : f.kind;
        // What a volume needs is what its section holds, whatever the
        // entry says (a file can be judged now; a stream, as it comes).
        if (!image.stream && p.carry == SectionCarry::kVolume) {
            const DiskImageSection* s = image.judged.SectionOf(p.number);
            // The section is opened as a window of its own, summarized and closed again at once; a
            // missing section leaves an invalid handle and an empty summary, which the check below
            // refuses.
            const platform::Handle window = s ? platform::OpenImageWindow(image.file, s->at, s->bytes) : platform::kInvalidHandle;
            const ImageSummary summary = window != platform::kInvalidHandle ? SummarizeImage(window) : ImageSummary{};
            if (window != platform::kInvalidHandle) platform::CloseFile(window);
            if (!summary.ok || summary.raw)
                return unusable("the section of partition " + std::to_string(p.number) + ": " +
                                (summary.problem.empty() ? "it is no volume image" : summary.problem));
            // minBytes becomes the larger of the entry's value and SmallestNtfs over the section's
            // MFT record count, its data bytes less its MFT and boot bytes, and its cluster size,
            // so a wrong entry cannot make the plan too small.
            f.minBytes = std::max(f.minBytes, SmallestNtfs(summary.mftRecordCount,
                                                           summary.dataBytes - summary.mftBytes - summary.bootBytes,
                                                           summary.header.bytesPerCluster));
            // With 4096-byte clusters and a partition of 1 GiB (262144 clusters), a volume of
            // 262145 clusters is refused.
            if (summary.volumeClusters > p.bytes / summary.header.bytesPerCluster)
                return unusable("the section of partition " + std::to_string(p.number) + " holds a volume larger than its partition");
        }
        held.facts.push_back(f);
    }
    state.sourceFacts = held.facts;
    // Only now is a stream's head stored, so the partitions step reads its entries from judged as
    // it does for a file.
    if (image.stream) image.judged.head = head;
    return Done("image");
}

// Restores the section of row `r` onto its partition: from the file through
// a window onto the section, or from the stream as it comes.
StepReport RestorePartition(Operation& o, Observer& observer, const DiskRestoreRequest& request, DiskHeld& held,
                            HeldDiskImage& image, const PlannedPartition& r, const DiskImagePartition& entry) {
    // The name and messages use the destination's partition number.
    const std::string name = "partition " + std::to_string(r.dest.number);
    const auto stop = [&o, &observer] { return o.StopRequested(observer); };
    std::string error;
    // A reserved partition has no container in the stream (the partitions step never passes one),
    // so nothing is read here, only zeros written.
    if (r.carry == Carry::kZeros) {
        observer.StepStarted("partitions", "writing " + name + " (Microsoft reserved) as zeros");
        o.NoteDestinationWritten();
        if (!WriteZeros(held.destination, r.dest.firstSector * 512, r.dest.Bytes()))
            return Failed("partitions", name + ": cannot be written: " + texts::SystemError());
        return Done("partitions");
    }
    // The destination range of this partition, opened for writing.
    auto to = RangeOf(held.destination, r.dest, true, &error);
    if (!to) return Failed("partitions", name + ": " + error);
    // The section as a file of its own, or the stream's next container.
    platform::Handle window = platform::kInvalidHandle;
    std::shared_ptr<ImageStreamReader> stream;
    // For a file, the section's end hash from the judged image is handed to the transfer; for a
    // stream it stays zero and t.imageHash is not set.
    std::array<std::uint8_t, 16> hash{};
    if (image.stream) {
        stream = StartSection(entry, stop, &error);
        if (!stream) {
            if (o.StopRequested(observer)) return StepReport{"partitions", Outcome::kStopped, texts::Stopped(), 0};
            return Failed("partitions", "the image stream: " + error);
        }
    } else {
        const DiskImageSection* s = image.judged.SectionOf(entry.number);
        if (!s) return Failed("partitions", name + ": the image holds no section for it");
        window = platform::OpenImageWindow(image.file, s->at, s->bytes);
        if (window == platform::kInvalidHandle) return Failed("partitions", name + ": its section cannot be read");
        hash = s->endHash;
    }
    // Closes the window on every return path below; when reading a stream it holds an invalid
    // handle and does nothing.
    struct Closer {
        platform::Handle h;
        ~Closer() {
            if (h != platform::kInvalidHandle) platform::CloseFile(h);
        }
    } closer{window};
    // The stream position before this section, recorded with the section's length once it is read.
    const std::uint64_t streamStart = image.streamAt;
    StepReport report = Done("partitions");
    switch (r.carry) {
        case Carry::kZeros: break;
        case Carry::kNtfsCopy: {
            std::uint32_t cluster = 0;
            if (stream) {
                // From a stream, the section's image header gives the cluster size; from a file,
                // the summary of the window does.
                std::array<std::uint8_t, kImageHeaderBytes> raw;
                BackupImageHeader h;
                if (!stream->ImageHeader(&raw) || !DecodeImageHeader(raw.data(), &h))
                    return Failed("partitions", name + ": its section has no image header: " + stream->Problem());
                cluster = h.bytesPerCluster;
            } else {
                const ImageSummary summary = SummarizeImage(window);
                if (!summary.ok) return Failed("partitions", name + ": " + summary.problem);
                cluster = summary.header.bytesPerCluster;
            }
            observer.StepStarted("partitions", "restoring " + name + " (NTFS" +
                                                   (r.facts.label.empty() ? "" : ", \"" + ShownText(r.facts.label) + "\"") + ")");
            o.NoteDestinationWritten();
            // The partition is formatted with the image's cluster size and its first sector before
            // the transfer fills it.
            if (FormatVolume(to->Path(), cluster, &error, static_cast<std::int64_t>(r.dest.firstSector)) != 0)
                return Failed("partitions", name + ": " + error);
            // The volume is marked dirty before its contents are written.
            if (!MarkVolumeDirty(to->Path())) return Failed("partitions", texts::CannotMarkDirty(name));
            TransferRequest t;
            t.kind = TransferKind::kRestore;
            // A file's section is named as the image path, a colon and the entry number, e.g.
            // "disk.tav:3".
            t.image = image.stream ? std::string("standard input") : request.image + ":" + std::to_string(entry.number);
            t.imageFile = window;
            if (!stream) t.imageHash = hash;
            t.imageStream = stream;
            t.destination = to->Path();
            report = RunTransfer(o, observer, std::move(t), "restore of " + name);
            report.step = "partitions";
            if (report.outcome != Outcome::kDone) return report;
            if (request.check) {
                std::string message;
                if (DiskCheck(to->Path(), &message) != 0) return Failed("partitions", name + ": " + message);
            }
            break;
        }
        case Carry::kSectors: {
            observer.StepStarted("partitions", "restoring " + name + " sector by sector");
            // As many bytes as the source partition held are written, at the destination's start.
            report = WriteRawImage(o, observer, window, stream, to->Path(), r.source.Bytes());
            report.step = "partitions";
            if (report.outcome != Outcome::kDone) return report;
            // A FAT volume written at another first sector has its boot sector updated by
            // RecordStart; one at the same sector is left as copied.
            if (r.facts.kind == VolumeKind::kFat && r.dest.firstSector != r.source.firstSector &&
                !RecordStart(held.destination, r.dest))
                return Failed("partitions", name + ": its boot sector cannot be written: " + texts::SystemError());
            break;
        }
        case Carry::kFatRebuild: {
            // Its files come from its sectors, laid down first in a scratch
            // file (which takes the room of its used clusters alone).
            observer.StepStarted("partitions", "making " + name + " (" + r.facts.fileSystem + ") anew at its new size");
            // The scratch file is sized to the source partition, since the section's sectors are
            // laid into it as on the source.
            const std::string scratch = platform::MakeScratchFile("esp", r.source.Bytes(), &error);
            if (scratch.empty()) return Failed("partitions", name + ": " + error);
            struct Remove {
                std::string path;
                // Removes the scratch file on every exit from this case, failed or not.
                ~Remove() { platform::RemoveFile(path); }
            } remove{scratch};
            report = WriteRawImage(o, observer, window, stream, scratch, r.source.Bytes(), true);
            report.step = "partitions";
            if (report.outcome != Outcome::kDone) return report;
            o.NoteDestinationWritten();
            // The new volume is made at the destination's size, at its first sector, from the
            // scratch file's sectors; error messages show "its section" and the partition's name
            // in place of the two paths.
            if (!RebuildFatVolume(scratch, to->Path(), r.dest.firstSector, r.source.Bytes(), &error))
                return Failed("partitions", name + ": " + NamedAs(NamedAs(error, scratch, "its section"), to->Path(), name));
            break;
        }
    }
    // Only a stream records the section's place, length and end hash, for FinishStream's check
    // against the index.
    if (stream) {
        image.streamAt += stream->ImageRead();
        image.read.sections.push_back({entry.number, streamStart, stream->ImageRead(), stream->EndHash()});
    }
    // Every carry except zeros ends with the range written out.
    if (!to->Flush()) return Failed("partitions", name + ": cannot be written out: " + texts::SystemError());
    return Done("partitions");
}

// A section of the stream whose partition is left out: read and proven,
// its bytes let go.
StepReport PassSection(Operation& o, Observer& observer, HeldDiskImage& image, const DiskImagePartition& entry) {
    std::string error;
    const auto stop = [&o, &observer] { return o.StopRequested(observer); };
    // The section's container is judged against its entry as for a restore, so a left-out section
    // still has to match the head.
    auto in = StartSection(entry, stop, &error);
    if (!in) return Failed("partitions", "the image stream: " + error);
    // Bytes are read and dropped in pieces of 1 MiB.
    std::vector<std::uint8_t> piece(1u << 20);
    std::uint64_t runs = 0, data = 0;
    const bool raw = entry.carry == SectionCarry::kSectors;
    if (raw) {
        // A raw section of 2.5 MiB is read as 1 MiB, 1 MiB, then 0.5 MiB.
        for (std::uint64_t at = 0; at < entry.bytes;) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), entry.bytes - at));
            if (!in->Read(piece.data(), n)) return Failed("partitions", "the image stream: " + in->Problem());
            at += n;
        }
        data = entry.bytes;
    } else {
        // A volume image: its header, then run records and their data, each
        // record judged for its form and order as a restore's are.
        std::array<std::uint8_t, kImageHeaderBytes> header;
        BackupImageHeader h;
        if (!in->ImageHeader(&header) || !DecodeImageHeader(header.data(), &h))
            return Failed("partitions", "the image stream: its image header is damaged " + in->Problem());
        // Each run record goes through the same ImageRules a restore uses, so the form and order
        // of records are judged here too.
        ImageRules rules(h.bytesPerCluster);
        if (!rules.Problem().empty()) return Failed("partitions", "the image stream: " + rules.Problem());
        std::uint8_t raw40[kImageRecordBytes];
        while (!in->AtEnd()) {
            if (!in->Problem().empty()) return Failed("partitions", "the image stream: " + in->Problem());
            ImageExtentRecord r;
            if (!in->Read(raw40, kImageRecordBytes) || !DecodeImageRecord(raw40, &r))
                return Failed("partitions", "the image stream: a run record is damaged " + in->Problem());
            if (!rules.TakeRecord(r)) return Failed("partitions", "the image stream: " + rules.Problem());
            // A record with no data has no bytes following it in the stream.
            if (r.dataBytes == 0) continue;
            for (std::uint64_t left = r.runBytes; left > 0;) {
                const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), left));
                if (!in->Read(piece.data(), n)) return Failed("partitions", "the image stream: " + in->Problem());
                left -= n;
            }
        }
        runs = rules.Runs();
        data = rules.DataBytes();
    }
    // The reader is finished with the runs and data bytes the rules counted (zero runs for a raw
    // section).
    if (!in->AtEnd() || !in->Finish(runs, data)) return Failed("partitions", "the image stream: " + in->Problem());
    // The section is recorded at the position before streamAt advances, as RestorePartition
    // records it.
    image.read.sections.push_back({entry.number, image.streamAt, in->ImageRead(), in->EndHash()});
    image.streamAt += in->ImageRead();
    return Done("partitions");
}

// The stream's index and trailer against what it gave, and its end.
StepReport FinishStream(Operation& o, Observer& observer, HeldDiskImage& image) {
    std::string error;
    std::vector<std::uint8_t> clear;
    std::array<std::uint8_t, 16> hash{};
    // Where the index starts, which the trailer must name.
    const std::uint64_t indexAt = image.streamAt;
    if (!ReadStreamContainer(image, kImageFlagDiskIndex, kIndexMaxBytes, &clear, &hash, &error,
                             [&o, &observer] { return o.StopRequested(observer); }))
        return Failed("partitions", "the image stream's index: " + error);
    DiskImageIndex index;
    if (!DecodeDiskIndex(clear.data(), clear.size(), &index, &error))
        return Failed("partitions", "the image stream's index: " + error);
    // The index must hold the same head length and hash and the same sections, in the same order
    // with the same places, lengths and hashes, as the stream gave.
    bool same = index.headBytes == image.read.headBytes && index.headHash == image.read.headHash &&
                index.sections.size() == image.read.sections.size();
    for (std::size_t i = 0; same && i < index.sections.size(); ++i) {
        const DiskImageSection& a = index.sections[i];
        const DiskImageSection& b = image.read.sections[i];
        same = a.number == b.number && a.at == b.at && a.bytes == b.bytes && a.endHash == b.endHash;
    }
    if (!same) return Failed("partitions", "the image stream's index does not describe what the stream held (it was put together from other images)");
    std::uint8_t trailer[kDiskTrailerBytes];
    std::uint64_t at = 0, bytes = 0;
    // The trailer must name the index's start and length; an index at 5000 of 300 bytes needs
    // streamAt to be 5300.
    if (platform::ReadStream(platform::StandardInput(), trailer, sizeof trailer) != sizeof trailer ||
        !DecodeDiskTrailer(trailer, &at, &bytes) || at != indexAt || bytes != image.streamAt - indexAt)
        return Failed("partitions", "the image stream's trailer is missing or does not name its index");
    std::uint8_t more = 0;
    // Any byte after the trailer is refused.
    if (platform::ReadStream(platform::StandardInput(), &more, 1) != 0)
        return Failed("partitions", "the image stream goes on after the disk image's end");
    return Done("partitions");
}

}  // namespace

// Assembles the steps in order: image, destination, plan, question, clear, partitions, identities,
// table; a given state is reused, otherwise a new one is made.
std::unique_ptr<Operation> MakeDiskRestore(const DiskRestoreRequest& request, std::shared_ptr<DiskCopyState> state) {
    auto op = std::make_unique<Operation>("disk restore");
    if (!state) state = std::make_shared<DiskCopyState>();
    auto held = std::make_shared<DiskHeld>();
    auto image = std::make_shared<HeldDiskImage>();
    image->stream = request.image == "-";
    op->Add({"image", [request] { return "reading the disk image " + request.image; },
             [request, state, held, image](Operation& o, Observer& observer) {
                 return ImageStep(request, *state, *held, *image, o, observer);
             }});
    op->Add(DestinationDiskStep(request.destination, state, held));
    op->Add(PlanStep(request.options, request.dryRun, "restored disk", state, held));
    // The index of the first step added after the plan; SkipWhen is given it with the dry-run
    // flag.
    const std::size_t writing = op->StepCount();
    op->Add(QuestionStep(request.destination, request.confirm, state, held));
    op->Add(ClearStep(state, held));
    op->Add({"partitions", nullptr, [request, state, held, image](Operation& o, Observer& observer) {
                 // In the order the image holds them (a stream can be read
                 // no other way); a partition left out is passed over.
                 for (const DiskImagePartition& entry : image->judged.head.partitions) {
                     if (o.StopRequested(observer)) return StepReport{"partitions", Outcome::kStopped, texts::Stopped(), 0};
                     const auto row = std::find_if(state->plan.rows.begin(), state->plan.rows.end(),
                                                   [&](const PlannedPartition& r) { return r.source.number == entry.number; });
                     if (row == state->plan.rows.end()) {
                         // A left-out partition is read past only in a stream, where the next
                         // container cannot be reached otherwise; a file's sections are reached by
                         // position, and a reserved partition has no container.
                         if (!image->stream || entry.carry == SectionCarry::kZeros) continue;
                         StepReport passed = PassSection(o, observer, *image, entry);
                         if (passed.outcome != Outcome::kDone) return passed;
                         continue;
                     }
                     StepReport report = RestorePartition(o, observer, request, *held, *image, *row, entry);
                     if (report.outcome != Outcome::kDone) return report;
                 }
                 // Only a stream still has its index and trailer to read and check.
                 if (image->stream) return FinishStream(o, observer, *image);
                 return Done("partitions");
             }});
    op->Add(IdentitiesStep(state, held));
    op->Add(TableStep("disk restore finished: " + request.image + " onto " + request.destination, state, held));
    const bool dry = request.dryRun;
    op->SkipWhen(writing, [dry] { return dry; });
    // The image file is closed and the disks released whatever the outcome.
    op->AtEnd([held, image, request](const OperationResult& result) {
        if (image->file != platform::kInvalidHandle) platform::CloseFile(image->file);
        image->file = platform::kInvalidHandle;
        ReleaseDisks(result, *held, request.destination);
    });
    return op;
}

}  // namespace tav::ops
