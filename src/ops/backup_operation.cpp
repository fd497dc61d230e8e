#include "ops/backup_operation.h"

#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/image_output.h"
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
    ImageOutput out;
};

}  // namespace

std::unique_ptr<Operation> MakeBackup(const BackupRequest& given) {
    // The steps below keep copies of the request: the key stays with the unlock step alone.
    BackupRequest request = given;
    request.key = {};
    auto op = std::make_unique<Operation>("backup");
    auto s = std::make_shared<BackupState>();
    s->out.image = request.image;
    s->out.overwrite = request.overwrite;
    s->out.splitBytes = request.splitBytes;
    s->out.fatPartBytes = request.fatPartBytes;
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
    op->Add({"image", nullptr, [s](Operation&, Observer&) { return PrepareImageOutput(s->out, s->claims.get()); }});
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
                 r.imageOut = toStream ? platform::StandardOutput() : s->out.file->handle();
                 r.imageIsStream = toStream;
                 r.sourceLetter = letter;
                 r.header = std::make_unique<BackupHeaderBlock>(EncodeImageHeader(h));
                 r.compressLevel = request.compressLevel < 0 ? kDefaultCompressionLevel : request.compressLevel;
                 r.freeBytes = s->out.freeBytes;
                 r.partBytes = toStream ? 0 : s->out.partBytes;
                 r.nextPart = [s](std::uint32_t part, std::string* why) { return s->out.NextPart(part, why); };
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "backup", &run);
                 if (run) s->out.digest = run->imageDigest;
                 return report;
             }});
    // The image and its checksum file take the places of the old ones
    // together (see OutputFile::PlacePair): no checksum file ever stands
    // beside an image it does not match.
    op->Add({"place", nullptr, [s](Operation&, Observer&) { return PlaceImageOutput(s->out); }});
    // Only a BitLocker source's run has this closing line.
    if (!request.raw && IsBitLockerVolume(request.source)) op->Add(NotEncryptedStep(unlocked, "image"));
    op->AtEnd([s](const OperationResult&) {
        // Only the files this run made are ever removed.
        s->out.Drop();
        s->claims->Release();
    });
    return op;
}

}  // namespace tav::ops
