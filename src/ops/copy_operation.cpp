/*
 * Builds the volume copy as an ordered list of steps that share state through shared pointers. The
 * facts filled by inspect feed the destination's fit check and the format's cluster size. The
 * claims taken by inspect and destination are then used by the boot steps and released at the end.
 * `split`, set by the system partition check, both raises the bytes the destination reserves and
 * drives EspSplitStep. A raw request is handed whole to MakeRawCopy.
 */
#include "ops/copy_operation.h"

#include "engine/transfer_engine.h"
#include "bootfix/esp_split.h"
#include "ops/boot_repair.h"
#include "ops/common_steps.h"
#include "ops/raw_copy.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/disks.h"

namespace tav::ops {

std::unique_ptr<Operation> MakeCopy(const CopyRequest& given) {
    if (given.raw) return MakeRawCopy(given);
    // The steps below keep copies of the request: the key stays with the unlock step alone.
    CopyRequest request = given;
    // Every lambda below captures this copy, so only UnlockSourceStep receives given.key.
    request.key = {};
    auto op = std::make_unique<Operation>("copy");
    auto facts = std::make_shared<SourceFacts>();
    auto claims = std::make_shared<Claims>();
    auto unlocked = std::make_shared<bool>(false);
    op->Add(UnlockSourceStep(request.source, given.key, request.raw, "copy", *op, unlocked));
    op->Add(InspectSourceStep(request.source, request.force, facts, claims));
    auto split = std::make_shared<bool>(false);
    if (request.bootFix)
        op->Add(SystemPartitionCheckStep(
            request.destination, [request] { return SourceHoldsWindows(request.source); },
            request.makeEsp, split, false, claims));
    op->Add(DestinationStep(
        request.destination, !request.format, claims,
        [facts] { return FitQuestion{facts->recordCount, facts->dataBytes, facts->clusterBytes, "the source's data and $MFT"}; },
        [split] { return *split ? kEspBytes + (1u << 20) : 0; }));
    op->Add(EspSplitStep(request.destination, split, !request.format, claims));
    op->Add(FormatStep(request.destination, request.format, [facts] { return facts->clusterBytes; }));
    op->Add({"transfer", nullptr, [request](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kCopy;
                 r.source = request.source;
                 r.destination = request.destination;
                 return RunTransfer(o, observer, std::move(r), "copy");
             }});
    op->Add(DiskCheckStep(request.destination, request.check, [facts] { return facts->hibernated; }));
    if (request.bootFix) {
        // The source stands for the copy's old place only when it is a partition of a disk.
        const std::string source = platform::FindPartition(request.source) ? request.source : std::string();
        AddBootRepairSteps(*op, BootRepairRequest{request.destination, source, request.bootTemplate, false, claims});
    }
    // Only a BitLocker source's run has this closing line.
    if (!request.raw && IsBitLockerVolume(request.source)) op->Add(NotEncryptedStep(unlocked, "copy"));
    LeaveUnfinished(*op, request.destination, request.formatAgainOnFailure);
    // The source and destination holds taken by inspect and destination last until the run ends.
    op->AtEnd([claims](const OperationResult&) { claims->Release(); });
    return op;
}

}  // namespace tav::ops
