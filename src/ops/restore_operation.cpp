#include "ops/restore_operation.h"

#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"

namespace tav::ops {
namespace {

struct RestoreState {
    RestoreRequest request;
    ImageSummary summary;
    std::uint64_t destBytes = 0;
};

}  // namespace

std::unique_ptr<Operation> MakeRestore(const RestoreRequest& request) {
    auto op = std::make_unique<Operation>("restore");
    auto s = std::make_shared<RestoreState>();
    s->request = request;
    op->Add({"image", nullptr, [s](Operation&, Observer&) {
                 s->summary = SummarizeImage(s->request.image);
                 if (!s->summary.ok) return Refused("image", texts::ImageUnusable(s->request.image, s->summary.problem));
                 return Done("image");
             }});
    op->Add({"destination", nullptr, [s](Operation&, Observer&) {
                 std::string error;
                 if (!CheckDestination(s->request.destination, s->request.image, &s->destBytes, &error))
                     return Refused("destination", error);
                 if (!CheckFit(s->request.destination, s->destBytes, !s->request.format, s->summary.mftRecordCount,
                               s->summary.dataBytes - s->summary.mftBytes, s->summary.header.bytesPerCluster,
                               "the image's data and $MFT", &error))
                     return Refused("destination", error, kEngineDestTooSmall);
                 return Done("destination");
             }});
    op->Add(FormatStep(request.destination, request.format, [s] { return s->summary.header.bytesPerCluster; }));
    op->Add({"transfer", nullptr, [s](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kRestore;
                 r.image = s->request.image;
                 r.destination = s->request.destination;
                 return RunTransfer(o, observer, std::move(r), "restore");
             }});
    op->Add(DiskCheckStep(request.destination, request.check));
    return op;
}

}  // namespace tav::ops
