#include "ops/backup_operation.h"

#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/console.h"
#include "platform/volume_files.h"

namespace tav::ops {
namespace {

struct BackupState {
    BackupRequest request;
    std::shared_ptr<SourceFacts> facts = std::make_shared<SourceFacts>();
    std::uint64_t freeBytes = 0;
};

}  // namespace

std::unique_ptr<Operation> MakeBackup(const BackupRequest& request) {
    auto op = std::make_unique<Operation>("backup");
    auto s = std::make_shared<BackupState>();
    s->request = request;
    op->Add(InspectSourceStep(request.source, s->facts));
    op->Add({"image", nullptr, [s](Operation&, Observer&) {
                 if (platform::SameFile(s->request.source, s->request.image)) return Refused("image", texts::ImageIsSource());
                 if (!platform::FreeBytesAt(s->request.image, &s->freeBytes))
                     return Refused("image", texts::NoFreeSpaceFigure(s->request.image));
                 return Done("image");
             }});
    op->Add({"transfer", nullptr, [s](Operation& o, Observer& observer) {
                 const char16_t letter = LetterFor(s->request.source);
                 BackupImageHeader h;
                 h.sourceLetter = static_cast<std::uint8_t>(letter);
                 h.bytesPerCluster = s->facts->clusterBytes;
                 h.systemFlag = platform::VolumeHasDirectory(s->request.source, "Windows/System32") ? 1 : 0;
                 TransferRequest r;
                 r.kind = TransferKind::kBackup;
                 r.source = s->request.source;
                 r.image = s->request.image;
                 r.sourceLetter = letter;
                 r.header = std::make_unique<BackupHeaderBlock>(EncodeImageHeader(h));
                 r.freeBytes = s->freeBytes;
                 return RunTransfer(o, observer, std::move(r), "backup");
             }});
    return op;
}

}  // namespace tav::ops
