#include "ops/restore_operation.h"

#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/image_summary.h"
#include "engine/transfer_engine.h"
#include "bootfix/esp_split.h"
#include "ops/boot_repair.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "platform/file.h"

namespace tav::ops {

namespace {

// The image as the first step opened it: judged, checked against its
// checksum and restored through this one descriptor, so that a file put in
// its place meanwhile is never what is restored.
struct HeldImage {
    platform::Handle file = platform::kInvalidHandle;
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
    op->Add({"image", nullptr, [request, summary, claims, image](Operation&, Observer&) {
                 std::string error;
                 if (!ClaimSource(request.image, "image", claims.get(), &error)) return Refused("image", error);
                 image->file = platform::OpenFileForReading(request.image);
                 if (image->file == platform::kInvalidHandle)
                     return Refused("image", texts::ImageUnusable(request.image, texts::ImageNotReadableFile()));
                 *summary = SummarizeImage(image->file);
                 if (!summary->ok) return Refused("image", texts::ImageUnusable(request.image, summary->problem));
                 // Every byte is read once before anything is written.
                 switch (CheckImageChecksum(image->file, request.image)) {
                     case ChecksumState::kMatches: return Done("image");
                     case ChecksumState::kNone: return Done("image", texts::ImageUnproven(request.image));
                     case ChecksumState::kMismatch:
                         return Refused("image", texts::ImageUnusable(request.image, texts::ChecksumMismatch()));
                     case ChecksumState::kUnreadable: break;
                 }
                 return Refused("image", texts::ImageUnusable(request.image, texts::ImageUnreadable()));
             }});
    auto split = std::make_shared<bool>(false);
    if (request.bootFix)
        op->Add(SystemPartitionCheckStep(request.destination, [summary] { return summary->header.systemFlag == 1; },
                                         request.makeEsp, split, true, claims));
    op->Add(DestinationStep(
        request.destination, !request.format, claims,
        [summary] {
            return FitQuestion{summary->mftRecordCount, summary->dataBytes - summary->mftBytes - summary->bootBytes,
                               summary->header.bytesPerCluster, "the image's data and $MFT"};
        },
        [split] { return *split ? kEspBytes + (1u << 20) : 0; }));
    op->Add(EspSplitStep(request.destination, split, !request.format, claims));
    op->Add(FormatStep(request.destination, request.format, [summary] { return summary->header.bytesPerCluster; }));
    op->Add({"transfer", nullptr, [request, image](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kRestore;
                 r.image = request.image;
                 r.imageFile = image->file;
                 r.destination = request.destination;
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "restore", &run);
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
    LeaveUnfinished(*op, request.destination, request.formatAgainOnFailure);
    op->AtEnd([claims, image](const OperationResult&) {
        image->Close();
        claims->Release();
    });
    return op;
}

}  // namespace tav::ops
