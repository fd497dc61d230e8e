#include "ops/backup_operation.h"

#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volume_files.h"

namespace tav::ops {
namespace {

struct BackupState {
    std::shared_ptr<SourceFacts> facts = std::make_shared<SourceFacts>();
    std::shared_ptr<Claims> claims = std::make_shared<Claims>();
    std::uint64_t freeBytes = 0;
    std::string partial;  // the file the transfer writes, made by this run
    std::string partialChecksum;  // its checksum file, made by this run
    std::string digest;
};

}  // namespace

std::unique_ptr<Operation> MakeBackup(const BackupRequest& request) {
    auto op = std::make_unique<Operation>("backup");
    auto s = std::make_shared<BackupState>();
    op->Add(InspectSourceStep(request.source, request.force, s->facts, s->claims));
    op->Add({"image", nullptr, [request, s](Operation&, Observer&) {
                 std::string error;
                 switch (platform::KindOfPath(request.image)) {
                     case platform::PathKind::kMissing: break;
                     case platform::PathKind::kRegular:
                         if (!request.overwrite) return Refused("image", texts::ImageExists(request.image));
                         // The old image stays until the new one takes its place;
                         // it must not be the source itself.
                         if (!ClaimDestination(request.image, s->claims.get(), &error)) return Refused("image", error);
                         break;
                     default: return Refused("image", texts::ImageNotAFile(request.image));
                 }
                 if (!platform::FreeBytesAt(request.image, &s->freeBytes))
                     return Refused("image", texts::NoFreeSpaceFigure(request.image));
                 s->partial = platform::CreateFileBeside(request.image);
                 if (s->partial.empty()) return Refused("image", texts::CannotCreateBeside(request.image));
                 return Done("image");
             }});
    op->Add({"transfer", nullptr, [request, s](Operation& o, Observer& observer) {
                 const char16_t letter = LetterFor(request.source);
                 BackupImageHeader h;
                 h.sourceLetter = static_cast<std::uint8_t>(letter);
                 h.bytesPerCluster = s->facts->clusterBytes;
                 h.systemFlag = platform::VolumeHasDirectory(request.source, "Windows/System32") ? 1 : 0;
                 TransferRequest r;
                 r.kind = TransferKind::kBackup;
                 r.source = request.source;
                 r.image = s->partial;
                 r.sourceLetter = letter;
                 r.header = std::make_unique<BackupHeaderBlock>(EncodeImageHeader(h));
                 r.freeBytes = s->freeBytes;
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "backup", &run);
                 if (run) s->digest = run->imageDigest;
                 return report;
             }});
    // The image and its checksum take the places of the old ones, the
    // checksum last: until then an old checksum fails the new image rather
    // than vouch for it.
    op->Add({"place", nullptr, [request, s](Operation&, Observer&) {
                 const std::string checksum = ChecksumPathFor(request.image);
                 s->partialChecksum = platform::CreateFileBeside(checksum);
                 if (s->digest.empty() || s->partialChecksum.empty() ||
                     !WriteChecksumFile(s->partialChecksum, request.image, s->digest))
                     return Failed("place", texts::CannotWriteChecksum(checksum));
                 if (!platform::ReplaceFile(s->partial, request.image))
                     return Failed("place", texts::CannotPlaceImage(s->partial, request.image));
                 s->partial.clear();
                 if (!platform::ReplaceFile(s->partialChecksum, checksum))
                     return Failed("place", texts::CannotPlaceImage(s->partialChecksum, checksum));
                 s->partialChecksum.clear();
                 return Done("place");
             }});
    op->AtEnd([s](const OperationResult&) {
        // Only the file this run made is ever removed.
        for (const std::string& made : {s->partial, s->partialChecksum})
            if (!made.empty() && platform::KindOfPath(made) == platform::PathKind::kRegular) platform::RemoveFile(made);
        s->claims->Release();
    });
    return op;
}

}  // namespace tav::ops
