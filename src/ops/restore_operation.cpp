/*
 * Builds the restore operation for an image given as a path or as standard input ("-"). The first
 * step opens, judges and proves the image and fills the shared ImageSummary. Every later step
 * reads that summary only when it runs, which is why the step factories receive callbacks and not
 * values. Two chains of steps follow. The raw pair checks the destination size and writes byte for
 * byte. The NTFS chain runs the system partition check, the destination and fit check, the ESP
 * split, format, the engine transfer, the disk check and boot repair. SkipWhen ties each chain to
 * summary->raw, and the end handler closes the held descriptor and releases the claims.
 */
#include "ops/restore_operation.h"

#include "engine/disk_image.h"
#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/image_proof.h"
#include "engine/image_stream.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "bootfix/esp_split.h"
#include "ops/boot_repair.h"
#include "ops/common_steps.h"
#include "ops/raw_restore.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav::ops {

namespace {

// The image as the first step opened it: judged, checked against its
// checksum and restored through this one descriptor, so that a file put in
// its place meanwhile is never what is restored.
struct HeldImage {
    // Stays invalid when the image comes from standard input.
    platform::Handle file = platform::kInvalidHandle;
    // What reading the image in order must hash to (the proof's hash):
    // a restore that follows its reads can tell it read what was proven.
    std::array<std::uint8_t, 16> followHash{};
    // Resets the handle after closing, so both the end handler and the destructor can call Close
    // without closing twice.
    void Close() {
        if (file != platform::kInvalidHandle) platform::CloseFile(file);
        file = platform::kInvalidHandle;
    }
    ~HeldImage() { Close(); }
};

}  // namespace

std::unique_ptr<Operation> MakeRestore(const RestoreRequest& request) {
    auto op = std::make_unique<Operation>("restore");
    auto summary = std::make_shared<ImageSummary>();
    auto claims = std::make_shared<Claims>();
    auto image = std::make_shared<HeldImage>();
    const bool fromStream = request.image == "-";
    // A reader on standard input exists only for "-"; for a path, stream stays null, and every
    // later step tells the two cases apart by it.
    auto stream = fromStream ? std::make_shared<ImageStreamReader>(platform::StandardInput()) : nullptr;
    op->Add({"image", nullptr, [request, summary, claims, image, stream](Operation& o, Observer& observer) {
                 if (stream) {
                     // Every read of the stream gives way to a stop (a
                     // sender that hangs must not hold the restore).
                     stream->SetStop([&o, &observer] { return o.StopRequested(observer); });
                     const auto stopped = [&] { return StepReport{"image", Outcome::kStopped, texts::Stopped(), 0}; };
                     // A stream is read once: its header now, every block as
                     // it arrives during the transfer, its end record last.
                     if (platform::StandardStreamWasClosed(0))
                         return Refused("image", texts::ImageUnusable("standard input",
                                                                      "it was closed when tavolin started"));
                     if (platform::StdinIsTerminal())
                         return Refused("image", texts::ImageUnusable("standard input", "it is a terminal, not a stream"));
                     // A file or device behind it is a source like any other:
                     // DEST may not share its storage.
                     std::string error;
                     if (!ClaimStreamSource(platform::StandardInput(), "standard input", claims.get(), &error))
                         return Refused("image", error);
                     if (!stream->Start()) {
                         if (stream->Stopped()) return stopped();
                         return Refused("image", texts::ImageUnusable("standard input", stream->Problem()));
                     }
                     // A raw stream carries no NTFS header: its size comes from the container, and
                     // the step finishes here.
                     if ((stream->Container().flags & kImageFlagRaw) != 0) {
                         // Every sector of a volume: its size is proven at the stream's end.
                         summary->raw = true;
                         summary->version = 2;
                         summary->dataBytes = stream->Container().dataToPlace;
                         // A raw volume of zero bytes is refused, as there would be nothing to
                         // restore.
                         summary->ok = summary->dataBytes > 0;
                         if (!summary->ok)
                             return Refused("image", texts::ImageUnusable("standard input", "its raw volume is empty"));
                         return Done("image");
                     }
                     std::array<std::uint8_t, kImageHeaderBytes> raw;
                     const bool headerRead = stream->ImageHeader(&raw);
                     if (!headerRead && stream->Stopped()) return stopped();
                     if (!headerRead || !DecodeImageHeader(raw.data(), &summary->header))
                         return Refused("image", texts::ImageUnusable("standard input", stream->Problem().empty()
                                                                                         ? "its image header has no marker"
                                                                                         : stream->Problem()));
                     // The cluster size must lie within the allowed range and be a power of two. c
                     // & (c - 1) clears the lowest set bit: 4096 & 4095 is 0 and passes, while
                     // 6144 & 6143 is 4096 and is refused.
                     const std::uint32_t c = summary->header.bytesPerCluster;
                     if (c < kImageClusterMin || c > kImageClusterMax || (c & (c - 1)) != 0)
                         return Refused("image", texts::ImageUnusable("standard input", "its header gives " + std::to_string(c) +
                                                                                         " bytes per cluster"));
                     summary->mftRecordCount = stream->Container().mftRecords;
                     summary->dataBytes = stream->Container().dataToPlace;
                     summary->ok = true;
                     return Done("image");
                 }
                 std::string error;
                 // The image's file is claimed before it is opened, so the destination claimed
                 // later cannot share its storage.
                 if (!ClaimSource(ImageFileOf(request.image), "image", claims.get(), &error)) return Refused("image", error);
                 std::string partsProblem;
                 image->file = OpenImagePath(request.image, &partsProblem);
                 if (image->file == platform::kInvalidHandle)
                     return Refused("image", texts::ImageUnusable(request.image, partsProblem.empty()
                                                                                  ? texts::ImageNotReadableFile()
                                                                                  : partsProblem));
                 *summary = SummarizeImage(image->file);
                 if (!summary->ok) return Refused("image", texts::ImageUnusable(request.image, summary->problem));
                 // Every byte is read once before anything is written: each
                 // block proven, the end record's hash, the checksum file.
                 const ImageProof proof =
                     ProveImage(image->file, request.image, [&o, &observer] { return o.StopRequested(observer); });
                 image->followHash = proof.followHash;
                 if (proof.stopped) return StepReport{"image", Outcome::kStopped, texts::Stopped(), 0};
                 if (!proof.problem.empty()) return Refused("image", texts::ImageUnusable(request.image, proof.problem));
                 // A matching checksum passes. Without a checksum file, a version-2 image passes
                 // quietly and any other version passes with a warning. A mismatch is refused, and
                 // an unreadable checksum falls through to the refusal after the switch.
                 switch (proof.checksum) {
                     case ChecksumState::kMatches: return Done("image");
                     case ChecksumState::kNone:
                         // A version-2 image proved itself; a version-1 image has no proof.
                         if (summary->version != 2) return Done("image", texts::ImageUnproven(request.image));
                         return Done("image");
                     case ChecksumState::kMismatch:
                         return Refused("image", texts::ImageUnusable(request.image, texts::ChecksumMismatch()));
                     case ChecksumState::kUnreadable: break;
                 }
                 return Refused("image", texts::ImageUnusable(request.image, texts::ImageUnreadable()));
             }});
    // A raw image goes onto the destination byte for byte: none of the
    // steps of an NTFS restore apply to it.
    const auto isRaw = [summary] { return summary->raw; };
    const auto notRaw = [summary] { return !summary->raw; };
    // The raw destination needs dataBytes, read from the summary when the step runs.
    op->Add(RawDestinationStep(request.destination, claims, [summary] { return summary->dataBytes; }));
    op->Add({"transfer", nullptr, [request, image, stream, summary](Operation& o, Observer& observer) {
                 // For a stream, image->file is invalid and WriteRawImage reads from the stream
                 // instead; blank is left false, so every zero piece is still written.
                 return WriteRawImage(o, observer, image->file, stream, request.destination, summary->dataBytes);
             }});
    // At this point the raw pair sits at indexes 1 and 2, after the image step; notRaw makes them
    // skip for an NTFS image.
    op->SkipWhen(1, notRaw);
    // Index of the first NTFS step; every step added from here on is skipped for a raw image.
    const std::size_t ntfsSteps = op->StepCount();
    // Shared among the system partition check, the destination check and the ESP split step. When
    // it is set, the fit check is given kEspBytes plus 1 MiB (1,048,576 bytes).
    auto split = std::make_shared<bool>(false);
    if (request.bootFix)
        op->Add(SystemPartitionCheckStep(request.destination, [summary] { return summary->header.systemFlag == 1; },
                                         request.makeEsp, split, true, claims));
    op->Add(DestinationStep(
        request.destination, !request.format, claims,
        [summary] {
            // The fit counts data outside $MFT and the boot bytes. For example, dataBytes
            // 10,000,000 minus mftBytes 1,000,000 minus bootBytes 8,192 gives 8,991,808.
            return FitQuestion{summary->mftRecordCount, summary->dataBytes - summary->mftBytes - summary->bootBytes,
                               summary->header.bytesPerCluster, "the image's data and $MFT"};
        },
        [split] { return *split ? kEspBytes + (1u << 20) : 0; }));
    op->Add(EspSplitStep(request.destination, split, !request.format, claims));
    op->Add(FormatStep(request.destination, request.format, [summary] { return summary->header.bytesPerCluster; }));
    op->Add({"transfer", nullptr, [request, image, stream](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kRestore;
                 r.image = stream ? std::string("standard input") : request.image;
                 r.imageFile = image->file;
                 // Only a file image gets the proof's hash; a stream is checked by its end record
                 // instead.
                 if (!stream) r.imageHash = image->followHash;
                 r.imageStream = stream;
                 r.destination = request.destination;
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "restore", &run);
                 // The boot code note is appended only to a finished transfer whose run reports
                 // that no boot code was copied.
                 if (report.outcome == Outcome::kDone && run && !run->bootCodeCopied) {
                     const std::string note = texts::NoBootCode(request.image);
                     report.text.push_back('\n');
                     report.text.append(note);
                 }
                 return report;
             }});
    op->Add(DiskCheckStep(request.destination, request.check));
    if (request.bootFix)
        AddBootRepairSteps(*op, BootRepairRequest{request.destination, "", request.bootTemplate, true, claims});
    op->SkipWhen(ntfsSteps, isRaw);
    // The leftover handling on failure applies only to NTFS restores.
    LeaveUnfinished(*op, request.destination, request.formatAgainOnFailure, notRaw);
    // The descriptor is closed before the claims are released.
    op->AtEnd([claims, image](const OperationResult&) {
        image->Close();
        claims->Release();
    });
    return op;
}

}  // namespace tav::ops
