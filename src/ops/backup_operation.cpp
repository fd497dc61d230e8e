#include "ops/backup_operation.h"

#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace tav::ops {
namespace {

struct BackupState {
    std::shared_ptr<SourceFacts> facts = std::make_shared<SourceFacts>();
    std::shared_ptr<Claims> claims = std::make_shared<Claims>();
    std::uint64_t freeBytes = 0;
    // The image and its checksum file, written beside their places by
    // this run; removed unless placed.
    std::unique_ptr<platform::OutputFile> image, checksum;
    std::vector<std::unique_ptr<platform::OutputFile>> parts;  // IMAGE.2, IMAGE.3, …
    std::uint64_t partBytes = 0;
    std::string digest;
};

std::string Unwritten(const std::string& text) { return text + " (nothing was written)"; }

}  // namespace

std::unique_ptr<Operation> MakeBackup(const BackupRequest& given) {
    // The steps below keep copies of the request: the key stays with the unlock step alone.
    BackupRequest request = given;
    request.key = {};
    auto op = std::make_unique<Operation>("backup");
    auto s = std::make_shared<BackupState>();
    auto unlocked = std::make_shared<bool>(false);
    op->Add(UnlockSourceStep(request.source, given.key, request.raw, "image", *op, unlocked));
    if (request.raw)
        op->Add({"inspect", nullptr, [request, s](Operation&, Observer&) {
                     // Nothing of the content is read: only its storage is claimed.
                     std::string error;
                     if (!ClaimSource(request.source, "source", s->claims.get(), &error)) return Refused("inspect", error);
                     return Done("inspect");
                 }});
    else
        op->Add(InspectSourceStep(request.source, request.force, s->facts, s->claims));
    // Both places are judged before a byte is written: the image's and its
    // checksum file's.
    const bool toStream = request.image == "-";
    op->Add({"image", nullptr, [request, s, toStream](Operation&, Observer&) {
                 if (toStream && request.splitBytes > 0)
                     return Refused("image", Unwritten("an image sent to standard output cannot be split"));
                 if (toStream) {
                     if (platform::StandardStreamWasClosed(1))
                         return Refused("image", Unwritten("standard output was closed when tavolin started: there is "
                                                           "nowhere to send the image"));
                     // Standard output carries the image's bytes and nothing else.
                     if (platform::StdoutIsTerminal())
                         return Refused("image", Unwritten("the image is not written to a terminal; send it into a pipe or a file"));
                     // A file or device behind it is a destination like any other.
                     std::string error;
                     if (!ClaimStreamDestination(platform::StandardOutput(), "standard output", s->claims.get(), &error))
                         return Refused("image", error);
                     return Done("image");
                 }
                 platform::OutputFault fault = platform::OutputFault::kNone;
                 s->image = platform::OutputFile::Open(request.image, request.overwrite, &fault);
                 if (!s->image) return Refused("image", Unwritten(texts::OutputRefused(request.image, fault)));
                 const std::string checksum = ChecksumPathFor(request.image);
                 s->checksum = platform::OutputFile::Beside(*s->image, checksum.substr(request.image.size()),
                                                            request.overwrite, &fault);
                 if (!s->checksum) return Refused("image", Unwritten(texts::OutputRefused(checksum, fault)));
                 // The old image stays until the new one takes its place;
                 // it must not be the source itself.
                 std::string error;
                 if (platform::KindOfPath(request.image) == platform::PathKind::kRegular &&
                     !ClaimDestination(request.image, s->claims.get(), &error))
                     return Refused("image", error);
                 if (!s->image->FreeBytes(&s->freeBytes))
                     return Refused("image", texts::NoFreeSpaceFigure(request.image));
                 // Parts of another image beside it would be read as this
                 // one's: they are replaced or removed only when asked to.
                 if (const auto stale = platform::ImagePartsBeside(request.image); !stale.empty() && !request.overwrite)
                     return Refused("image", Unwritten(texts::OutputRefused(platform::ImagePartPath(request.image, stale[0]),
                                                                            platform::OutputFault::kExists)));
                 s->partBytes = request.splitBytes;
                 if (s->partBytes == 0 && platform::FolderIsFat(request.image)) {
                     s->partBytes = request.fatPartBytes;
                     return Done("image", request.image + " is on a FAT file system, where no file may pass " +
                                              std::to_string(platform::kFat32PartBytes) +
                                              " bytes: the image is split into parts of " +
                                              std::to_string(s->partBytes) + " bytes (" + request.image + ", " +
                                              platform::ImagePartPath(request.image, 2) + ", …)");
                 }
                 return Done("image");
             }});
    op->Add({"transfer", nullptr, [request, s, toStream](Operation& o, Observer& observer) {
                 const char16_t letter = request.raw ? 0 : LetterFor(request.source);
                 BackupImageHeader h;
                 if (!request.raw) {
                     h.sourceLetter = static_cast<std::uint8_t>(letter);
                     h.bytesPerCluster = s->facts->clusterBytes;
                     h.systemFlag = SourceHoldsWindows(request.source) ? 1 : 0;
                 }
                 TransferRequest r;
                 r.raw = request.raw;
                 r.kind = TransferKind::kBackup;
                 r.source = request.source;
                 r.image = toStream ? std::string("standard output") : request.image;
                 r.imageOut = toStream ? platform::StandardOutput() : s->image->handle();
                 r.imageIsStream = toStream;
                 r.sourceLetter = letter;
                 r.header = std::make_unique<BackupHeaderBlock>(EncodeImageHeader(h));
                 r.compressLevel = request.compressLevel < 0 ? kDefaultCompressionLevel : request.compressLevel;
                 r.freeBytes = s->freeBytes;
                 r.partBytes = toStream ? 0 : s->partBytes;
                 r.nextPart = [s, overwrite = request.overwrite](std::uint32_t part, std::string* why) {
                     std::string suffix = ".";
                     suffix += std::to_string(part);
                     platform::OutputFault fault = platform::OutputFault::kNone;
                     auto f = platform::OutputFile::Beside(*s->image, suffix, overwrite, &fault);
                     if (!f) {
                         *why = texts::OutputRefused(s->image->path() + suffix, fault);
                         return platform::kInvalidHandle;
                     }
                     s->parts.push_back(std::move(f));
                     return s->parts.back()->handle();
                 };
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "backup", &run);
                 if (run) s->digest = run->imageDigest;
                 return report;
             }});
    // The image and its checksum file take the places of the old ones
    // together (see OutputFile::PlacePair): no checksum file ever stands
    // beside an image it does not match.
    op->Add({"place", nullptr, [request, s, toStream](Operation&, Observer&) {
                 if (toStream) return Done("place");  // its blocks and end record carry its checksums
                 if (s->digest.empty() || !WriteChecksumFile(s->checksum->handle(), request.image, s->digest))
                     return Failed("place", texts::CannotWriteChecksum(s->checksum->PartialPath()));
                 std::vector<platform::OutputFile*> all{s->image.get(), s->checksum.get()};
                 for (const auto& part : s->parts) all.push_back(part.get());
                 for (const platform::OutputFile* f : all)
                     if (const platform::OutputFault fault = f->Recheck(); fault != platform::OutputFault::kNone)
                         return Failed("place", texts::CannotPlacePair(f->path(), fault));
                 // The later parts first: the first part, with its checksum
                 // file, is what makes the image whole.
                 for (const auto& part : s->parts)
                     if (const platform::OutputFault fault = part->Place(); fault != platform::OutputFault::kNone)
                         return Failed("place", texts::CannotPlacePair(part->path(), fault));
                 if (const platform::OutputFault fault = platform::OutputFile::PlacePair(*s->image, *s->checksum);
                     fault != platform::OutputFault::kNone)
                     return Failed("place", texts::CannotPlacePair(request.image, fault));
                 // An older image's parts beyond this one's would be read as its own.
                 for (const std::uint32_t n : platform::ImagePartsBeside(request.image))
                     if (n > s->parts.size() + 1 && !platform::RemoveFile(platform::ImagePartPath(request.image, n)))
                         return Failed("place", "the image is in place, but " + platform::ImagePartPath(request.image, n) +
                                                    ", a part of the image it replaced, cannot be removed: remove it "
                                                    "before the image is read");
                 return Done("place");
             }});
    // Only a BitLocker source's run has this closing line.
    if (!request.raw && IsBitLockerVolume(request.source)) op->Add(NotEncryptedStep(unlocked, "image"));
    op->AtEnd([s](const OperationResult&) {
        // Only the files this run made are ever removed.
        s->image.reset();
        s->checksum.reset();
        s->parts.clear();
        s->claims->Release();
    });
    return op;
}

}  // namespace tav::ops
