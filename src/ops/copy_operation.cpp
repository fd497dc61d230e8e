#include "ops/copy_operation.h"

#include "engine/transfer_engine.h"
#include "ops/common_steps.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"

namespace tav::ops {
namespace {

struct CopyState {
    CopyRequest request;
    std::shared_ptr<SourceFacts> facts = std::make_shared<SourceFacts>();
    std::uint64_t destBytes = 0;
};

}  // namespace

std::unique_ptr<Operation> MakeCopy(const CopyRequest& request) {
    auto op = std::make_unique<Operation>("copy");
    auto s = std::make_shared<CopyState>();
    s->request = request;
    op->Add(InspectSourceStep(request.source, s->facts));
    op->Add({"destination", nullptr, [s](Operation&, Observer&) {
                 std::string error;
                 if (!CheckDestination(s->request.destination, s->request.source, &s->destBytes, &error))
                     return Refused("destination", error);
                 if (!CheckFit(s->request.destination, s->destBytes, !s->request.format, s->facts->recordCount,
                               s->facts->dataBytes, s->facts->clusterBytes, "the source's data and $MFT", &error))
                     return Refused("destination", error, kEngineDestTooSmall);
                 return Done("destination");
             }});
    op->Add(FormatStep(request.destination, request.format, [s] { return s->facts->clusterBytes; }));
    op->Add({"transfer", nullptr, [s](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kCopy;
                 r.source = s->request.source;
                 r.destination = s->request.destination;
                 return RunTransfer(o, observer, std::move(r), "copy");
             }});
    op->Add(DiskCheckStep(request.destination, request.check));
    return op;
}

}  // namespace tav::ops
