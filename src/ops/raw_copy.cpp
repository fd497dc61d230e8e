/*
 * Builds the raw-copy operation as a chain of steps that share three heap objects: the source
 * facts, the claims on both devices, and the request, which each step holds by copy. The inspect
 * step claims the source and fills RawFacts. The destination step later compares its own size with
 * those facts, so it depends on inspect having run first. The transfer goes to the engine, the
 * check step always reports skipped, boot repair steps are appended only on request, and the
 * claims are released at the end whatever the outcome.
 */
#include "ops/raw_copy.h"

#include <cstring>

#include "engine/raw_copy.h"
#include "engine/transfer_engine.h"
#include "ops/boot_repair.h"
#include "ops/claims.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/device_io.h"
#include "platform/disks.h"

namespace tav::ops {
namespace {

// Filled by the inspect step; read afterwards by the destination step and by the boot repair's
// encrypted callback.
struct RawFacts {
    std::uint64_t bytes = 0;
    bool bitlocker = false;
};

// The source's size and whether it is a BitLocker volume; nothing else of
// it is looked at.
bool InspectRawSource(const std::string& path, RawFacts* facts, std::string* error) {
    const platform::Handle h = platform::OpenDevice(path, true);
    if (h == platform::kInvalidHandle) {
        *error = texts::CannotOpen(path, std::strerror(static_cast<int>(platform::LastError())));
        return false;
    }
    // The first sector is read only when the size is known and covers at least one 512-byte
    // sector; on a shorter device or a failed read, bitlocker stays false.
    std::uint8_t boot[512] = {};
    const bool sized = platform::DeviceSize(h, &facts->bytes);
    if (sized && facts->bytes >= sizeof boot && platform::ReadAt(h, boot, sizeof boot, 0) == sizeof boot)
        facts->bitlocker = IsBitLockerBootSector(boot, sizeof boot);
    platform::CloseDevice(h);
    // An unknown size is reported before a zero one, and both refuse the step: a zero-byte source
    // would give a copy of nothing.
    if (!sized) *error = texts::UnknownSize(path);
    else if (facts->bytes == 0) *error = path + " is empty: there is nothing to copy";
    return sized && facts->bytes != 0;
}

}  // namespace

bool IsBitLockerBootSector(const std::uint8_t* boot, std::size_t size) {
    // Eight bytes are compared at offset 3, the OEM name field of a volume boot sector; a buffer
    // shorter than 11 bytes never matches.
    return size >= 11 && std::memcmp(boot + 3, "-FVE-FS-", 8) == 0;
}

std::unique_ptr<Operation> MakeRawCopy(const CopyRequest& request) {
    auto op = std::make_unique<Operation>("copy");
    auto facts = std::make_shared<RawFacts>();
    auto claims = std::make_shared<Claims>();
    op->Add({"inspect", nullptr, [request, facts, claims](Operation&, Observer&) {
                 std::string error;
                 if (!ClaimSource(request.source, "source", claims.get(), &error) ||
                     !InspectRawSource(request.source, facts.get(), &error))
                     return Refused("inspect", error);
                 return Done("inspect", std::string("a raw copy of ") + request.source +
                                            (facts->bitlocker ? " (a BitLocker volume, copied still encrypted)" : "") +
                                            ": every sector, " + std::to_string(facts->bytes) + " bytes");
             }});
    op->Add({"destination", nullptr, [request, facts, claims](Operation&, Observer&) {
                 std::string error;
                 std::uint64_t bytes = 0;
                 if (!ClaimDestination(request.destination, claims.get(), &error) ||
                     !DestinationSize(request.destination, &bytes, &error))
                     return Refused("destination", error);
                 // An equal size is accepted. A source of 1,000,000 bytes onto a destination of
                 // 999,999 is refused, and both figures appear in the text.
                 if (bytes < facts->bytes)
                     return Refused("destination",
                                    texts::TooSmall("every sector of the source (a raw copy)", facts->bytes, bytes,
                                                    request.destination),
                                    kEngineDestTooSmall);
                 return Done("destination");
             }});
    op->Add({"transfer", nullptr, [request](Operation& o, Observer& observer) {
                 TransferRequest r;
                 r.kind = TransferKind::kRawCopy;
                 r.source = request.source;
                 r.destination = request.destination;
                 std::shared_ptr<TransferRun> run;
                 StepReport report = RunTransfer(o, observer, std::move(r), "raw copy", &run);
                 // The note is added only when the engine reports that it cleared the head and the
                 // run failed or was stopped; a finished run gets no note. kRawHeadBytes >> 10
                 // turns bytes into KiB.
                 const bool touched = run && run->rawHeadCleared.load();
                 if (touched && (report.outcome == Outcome::kFailed || report.outcome == Outcome::kStopped))
                     report.text += " (" + request.destination + " holds an unfinished raw copy: its first " +
                                    std::to_string(kRawHeadBytes >> 10) +
                                    " KiB are left cleared, so it shows no volume)";
                 return report;
             }});
    // The copy is not opened: its file system, if any, is not checked.
    op->Add({"check", nullptr, [](Operation&, Observer&) { return StepReport{"check", Outcome::kSkipped, {}, 0}; }});
    if (request.bootFix) {
        // The source goes to the boot repair only when FindPartition recognises it; otherwise the
        // repair gets an empty string.
        const std::string source = platform::FindPartition(request.source) ? request.source : std::string();
        BootRepairRequest repair{request.destination, source, request.bootTemplate, false, claims};
        repair.raw = true;
        // A callback rather than a value, because facts are filled only when inspect runs, which
        // is after this function has returned.
        repair.encrypted = [facts] { return facts->bitlocker; };
        AddBootRepairSteps(*op, repair);
    }
    op->AtEnd([claims](const OperationResult&) { claims->Release(); });
    return op;
}

}  // namespace tav::ops
