/*
 * Writes a whole disk into one image. The image holds a compressed head container (disk size,
 * partition entries, table sectors), then one section per partition produced by a backup transfer
 * into the same sink, then an index container with the head's hash and each section's place, size
 * and end hash, and finally a trailer pointing at the index. Steps share a DiskBackupRun and a
 * DiskHeld through shared pointers, so their order matters: "head" creates the sink that
 * "partitions" and "index" write to. The end handler drops the sink and output and releases the
 * claims.
 */
#include "ops/disk_backup_operation.h"

#include <algorithm>

#include "device/fat_usage.h"
#include "engine/block_encoder.h"
#include "engine/disk_image.h"
#include "engine/engine_error.h"
#include "engine/image_format.h"
#include "engine/image_sink.h"
#include "engine/transfer_engine.h"
#include "ops/image_output.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/device_io.h"
#include "platform/file.h"

namespace tav::ops {
namespace {

// Output, sink, head and index shared by the steps; `sink` stays null until the head step makes
// it.
struct DiskBackupRun {
    ImageOutput out;
    std::shared_ptr<ImageSink> sink;
    DiskImageHead head;
    DiskImageIndex index;
};

// NTFS partitions are stored as volume images, reserved ones as nothing (zeros), and every other
// kind sector by sector.
SectionCarry CarryOf(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::kNtfs: return SectionCarry::kVolume;
        case VolumeKind::kReserved: return SectionCarry::kZeros;
        default: return SectionCarry::kSectors;
    }
}

// The table's sectors as the source disk holds them, read at the places a
// table of its layout takes; where those sectors do not give back the same
// table (logical partitions whose EBRs lie elsewhere), the table as it is
// rendered from the layout, which reads back the same partitions.
bool TableAreas(const DiskHeld& held, const DiskLayout& layout, DiskImageHead* head, std::string* why) {
    // The layout is rendered into sector writes and narrowed to the head's areas; these give the
    // positions and sizes that are then read from the disk.
    std::vector<SectorWrite> rendered;
    if (!RenderDiskLayout(layout, &rendered, why)) return false;
    rendered = DiskHeadAreas(rendered);
    std::vector<SectorWrite> read = rendered;
    bool readable = true;
    // `readable` short-circuits: after the first short read no further reads are made. Each area
    // is read at lba * 512, so LBA 1 starts at byte 512.
    for (SectorWrite& w : read)
        readable = readable && platform::ReadAt(held.source, w.bytes.data(), static_cast<std::uint32_t>(w.bytes.size()),
                                                w.lba * 512) == w.bytes.size();
    // The bytes read from disk are kept only if a head encoded with them decodes again; otherwise
    // the rendered areas replace them.
    if (readable) {
        head->areas = read;
        std::string problem;
        DiskImageHead back;
        const std::vector<std::uint8_t> bytes = EncodeDiskHead(*head);
        if (DecodeDiskHead(bytes.data(), bytes.size(), &back, &problem)) return true;
    }
    head->areas = rendered;
    return true;
}

// One partition's section, written into the image's sink by a backup
// transfer of its range: an NTFS volume's image, or every sector.
StepReport Section(Operation& o, Observer& observer, DiskHeld& held, DiskBackupRun& run, const DiskImagePartition& p,
                   int compressLevel) {
    const std::string name = "partition " + std::to_string(p.number);
    const auto range = held.sourceRanges.find(p.number);
    // A partition number without a held source range fails the whole partitions step.
    if (range == held.sourceRanges.end() || !range->second) return Failed("partitions", name + ": its source is not held");
    const std::string from = range->second->Path();
    const bool volume = p.carry == SectionCarry::kVolume;
    observer.StepStarted("partitions", "backing up " + name + (volume ? " (NTFS)" : " sector by sector"));
    BackupImageHeader h;
    if (volume) {
        // The cluster size comes from the held NTFS facts; systemFlag is 1 when the volume holds
        // Windows.
        h.bytesPerCluster = held.ntfs[p.number].clusterBytes;
        h.systemFlag = SourceHoldsWindows(from) ? 1 : 0;
    }
    TransferRequest r;
    r.kind = TransferKind::kBackup;
    r.raw = !volume;
    // A FAT keeps its used clusters: the free ones go as zeros, unread.
    if (p.kind == static_cast<std::uint8_t>(VolumeKind::kFat)) {
        const platform::Handle h = platform::OpenDevice(from, true);
        std::string why;
        const bool known = h != platform::kInvalidHandle &&
                           FatFreeRanges(
                               [h](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
                                   return count != 0 && count <= UINT32_MAX / 512 &&
                                          platform::ReadAt(h, out, count * 512, lba * 512) == count * 512;
                               },
                               p.bytes, &r.unusedRanges, &why);
        if (h != platform::kInvalidHandle) platform::CloseDevice(h);
        if (!known) r.unusedRanges.clear();
    }
    r.source = from;
    // In messages a stream output is named "standard output".
    r.image = run.out.ToStream() ? std::string("standard output") : run.out.image;
    r.imageSink = run.sink;
    r.imageIsStream = run.out.ToStream();
    r.header = std::make_unique<BackupHeaderBlock>(EncodeImageHeader(h));
    r.compressLevel = compressLevel;
    // What is left of the room the image's disk had: a section that cannot
    // fit in it even at its smallest is refused before it is read (1: none
    // is left; 0 leaves it unjudged, as for a stream).
    const std::uint64_t written = run.sink->Position();
    // For example, with 10 GiB free and 4 GiB already written, 6 GiB is left; once written reaches
    // freeBytes, 1 stands for none left. A freeBytes of 0 leaves r.freeBytes unset.
    if (run.out.freeBytes != 0) r.freeBytes = run.out.freeBytes > written ? run.out.freeBytes - written : 1;
    std::shared_ptr<TransferRun> finished;
    StepReport report = RunTransfer(o, observer, std::move(r), "backup of " + name, &finished);
    // Each transfer reports under its own name; the step name is reset so the whole loop reports
    // as "partitions".
    report.step = "partitions";
    if (report.outcome != Outcome::kDone) return report;
    if (!finished) return Failed("partitions", name + ": its backup left no account of itself");
    // The index records the partition's number, the image offset where its section starts, the
    // section's bytes and its end hash.
    run.index.sections.push_back({p.number, finished->imageAt, finished->imageBytes, finished->imageEndHash});
    return Done("partitions");
}

// A container of the disk image's own (its head or index) into the sink.
bool PutContainer(ImageSink& sink, std::uint32_t flags, const std::vector<std::uint8_t>& clear, int level,
                  std::array<std::uint8_t, 16>* hash) {
    // Feeds the clear bytes in chunks of at most 1 MiB: 2.5 MiB goes as 1, 1 and 0.5 MiB. Any
    // failed Put or Finish returns false, and the end hash is copied out only when `hash` is
    // given.
    ContainerHeader h;
    h.flags = flags;
    BlockEncoder blocks(level, h, [&sink](const void* data, std::uint32_t length) { return sink.Put(data, length); });
    for (std::size_t at = 0; at < clear.size();) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(clear.size() - at, 1u << 20));
        if (!blocks.Put(clear.data() + at, n)) return false;
        at += n;
    }
    if (!blocks.Finish(0, 0)) return false;
    if (hash) *hash = blocks.EndHash();
    return true;
}

// The sink's own problem comes first, then a full disk, and only then a generic message with the
// system error.
std::string WriteFailed(const DiskBackupRun& run) {
    if (!run.sink->Problem().empty()) return run.sink->Problem();
    if (run.sink->DiskFull()) return ImageDiskFull(run.out.image, run.sink->Position());
    return "a write to the image " + run.out.image + " failed near byte " + std::to_string(run.sink->Position()) +
           (run.out.ToStream() ? " (was the reading end of the stream closed?)" : " (is its disk full?)") + ": " +
           texts::SystemError();
}

}  // namespace

// Bytes each partition is expected to add to the image: none for reserved, used bytes capped at
// the partition's size for NTFS, and the full size otherwise. Both lists are walked in step, so
// the loop stops at the shorter one.
std::vector<DiskBackupPart> DiskBackupParts(const DiskCopyState& state) {
    std::vector<DiskBackupPart> parts;
    for (std::size_t i = 0; i < state.sourceLayout.partitions.size() && i < state.sourceFacts.size(); ++i) {
        const DiskPartition& p = state.sourceLayout.partitions[i];
        const PartitionFacts& f = state.sourceFacts[i];
        switch (CarryOf(f.kind)) {
            case SectionCarry::kZeros: break;
            case SectionCarry::kVolume: parts.push_back({p.number, std::min(f.usedBytes, p.Bytes())}); break;
            case SectionCarry::kSectors: parts.push_back({p.number, p.Bytes()}); break;
        }
    }
    return parts;
}

std::unique_ptr<Operation> MakeDiskBackup(const DiskBackupRequest& given, std::shared_ptr<DiskCopyState> state) {
    // The key lives in its own shared pointer for SourceDiskStep; the cleared request copy keeps
    // it out of every other lambda.
    auto key = std::make_shared<SourceKey>(given.key);
    DiskBackupRequest request = given;
    request.key = {};
    auto op = std::make_unique<Operation>("disk backup");
    if (!state) state = std::make_shared<DiskCopyState>();
    auto held = std::make_shared<DiskHeld>();
    auto run = std::make_shared<DiskBackupRun>();
    run->out.image = request.image;
    run->out.overwrite = request.overwrite;
    run->out.splitBytes = request.splitBytes;
    run->out.fatPartBytes = request.fatPartBytes;
    // A negative level selects kDefaultCompressionLevel.
    const int level = request.compressLevel < 0 ? kDefaultCompressionLevel : request.compressLevel;
    op->Add(SourceDiskStep(request.source, request.force, key, state, held));
    const bool dry = request.dryRun;
    op->Add({"image", nullptr, [run, held](Operation&, Observer&) { return PrepareImageOutput(run->out, &held->claims); }});
    op->Add({"head", nullptr, [run, state, held, level](Operation&, Observer&) {
                 DiskImageHead& head = run->head;
                 head.sectorBytes = 512;
                 // The size is rounded down to whole sectors: 1000000001 bytes becomes 1000000000.
                 head.diskBytes = state->sourceBytes / 512 * 512;
                 for (std::size_t i = 0; i < state->sourceLayout.partitions.size() && i < held->facts.size(); ++i) {
                     const DiskPartition& p = state->sourceLayout.partitions[i];
                     const PartitionFacts& f = held->facts[i];
                     DiskImagePartition e;
                     e.number = p.number;
                     e.firstByte = p.firstSector * 512;
                     e.bytes = p.Bytes();
                     e.carry = CarryOf(f.kind);
                     e.kind = static_cast<std::uint8_t>(f.kind);
                     e.usedBytes = std::min(f.usedBytes, p.Bytes());
                     e.minBytes = std::min(f.minBytes, p.Bytes());
                     // The file system name is cut to 16 characters and the label to 64.
                     e.fileSystem = f.fileSystem.substr(0, 16);
                     e.label = f.label.substr(0, 64);
                     head.partitions.push_back(e);
                 }
                 std::string why;
                 if (!TableAreas(*held, state->sourceLayout, &head, &why))
                     return Failed("head", "the table of the source cannot be kept: " + why);
                 // The sink is made only once the table areas are known, so a head that cannot be
                 // built writes nothing.
                 run->sink = run->out.MakeSink();
                 const std::vector<std::uint8_t> bytes = EncodeDiskHead(head);
                 if (!PutContainer(*run->sink, kImageFlagDiskHead, bytes, level, &run->index.headHash))
                     return Failed("head", WriteFailed(*run));
                 // The sink's position once the head container is written.
                 run->index.headBytes = run->sink->Position();
                 return Done("head");
             }});
    op->Add({"partitions", nullptr, [run, held, level](Operation& o, Observer& observer) {
                 // Reserved partitions get no section; a stop is checked before each section
                 // starts.
                 for (const DiskImagePartition& p : run->head.partitions) {
                     if (p.carry == SectionCarry::kZeros) continue;
                     if (o.StopRequested(observer)) return StepReport{"partitions", Outcome::kStopped, texts::Stopped(), 0};
                     StepReport report = Section(o, observer, *held, *run, p, level);
                     if (report.outcome != Outcome::kDone) return report;
                 }
                 return Done("partitions");
             }});
    op->Add({"index", nullptr, [run, level](Operation&, Observer&) {
                 // The index's start offset and its length go into the trailer, so a reader finds
                 // the index from the file's end.
                 const std::uint64_t at = run->sink->Position();
                 if (!PutContainer(*run->sink, kImageFlagDiskIndex, EncodeDiskIndex(run->index), level, nullptr))
                     return Failed("index", WriteFailed(*run));
                 const auto trailer = EncodeDiskTrailer(at, run->sink->Position() - at);
                 if (!run->sink->Put(trailer.data(), kDiskTrailerBytes) || !run->sink->Flush(true))
                     return Failed("index", WriteFailed(*run));
                 // The digest is taken only after everything has been written and flushed.
                 run->out.digest = run->sink->DigestHex();
                 const auto unflushed = [&run](const std::string& file) {
                     return Failed("index", platform::IsNoRoomError(platform::LastError())
                                                ? ImageDiskFull(run->out.image, run->sink->Position())
                                                : file + " could not be flushed to its disk: " + texts::SystemError());
                 };
                 // A stream has no file to sync; the image file and each split part are synced,
                 // and a no-room error is reported as a full disk.
                 if (!run->out.ToStream() && !platform::SyncFile(run->out.file->handle()))
                     return unflushed("the image " + run->out.image);
                 for (const auto& part : run->out.parts)
                     if (!platform::SyncFile(part->handle())) return unflushed(part->path());
                 return Done("index");
             }});
    op->Add({"place", nullptr, [run, held, request](Operation&, Observer&) {
                 StepReport report = PlaceImageOutput(run->out);
                 if (report.outcome != Outcome::kDone) return report;
                 std::string text = "disk backup finished: " + request.source + " into " + request.image;
                 // Each partition read through BitLocker gets its own warning line.
                 for (int n : held->inClear)
                     text += "\npartition " + std::to_string(n) +
                             " is kept in clear in the image (BitLocker was opened to read it): the image is NOT encrypted";
                 return Done("place", text);
             }});
    op->SkipWhen(1, [dry] { return dry; });
    op->AtEnd([run, held](const OperationResult&) {
        // The sink is reset before the output is dropped, and the holds are released last.
        run->sink.reset();
        run->out.Drop();
        held->claims.Release();
    });
    return op;
}

}  // namespace tav::ops
