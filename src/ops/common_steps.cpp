#include "ops/common_steps.h"

#include "bootfix/format_volume.h"
#include "engine/engine_error.h"
#include "log/logger.h"
#include "ntfs/volume_state.h"
#include "ops/texts.h"

namespace tav::ops {

Step InspectSourceStep(std::string source, bool force, std::shared_ptr<SourceFacts> facts,
                       std::shared_ptr<Claims> claims) {
    return Step{"inspect", nullptr, [source, force, facts, claims](Operation&, Observer&) {
                    std::string error;
                    if (!ClaimSource(source, "source", claims.get(), &error) ||
                        !InspectSource(source, force, facts.get(), &error))
                        return Refused("inspect", error, !force && facts->hibernated ? kSourceHibernated : 0);
                    return Done("inspect");
                }};
}

Step DestinationStep(std::string dest, bool asItStands, std::shared_ptr<Claims> claims,
                     std::function<FitQuestion()> fit, std::function<std::uint64_t()> reserved) {
    return Step{"destination", nullptr, [=](Operation&, Observer&) {
                    std::string error;
                    std::uint64_t bytes = 0;
                    if (!ClaimDestination(dest, claims.get(), &error) || !DestinationSize(dest, &bytes, &error))
                        return Refused("destination", error);
                    const std::uint64_t given = reserved ? reserved() : 0;
                    bytes = bytes > given ? bytes - given : 0;
                    const FitQuestion q = fit();
                    if (!CheckFit(dest, bytes, asItStands, q.recordCount, q.dataBytes, q.clusterBytes, q.what, &error))
                        return Refused("destination", error, kEngineDestTooSmall);
                    return Done("destination");
                }};
}

Step FormatStep(std::string dest, bool enabled, std::function<std::uint32_t()> clusterBytes) {
    return Step{"format", [=] { return enabled ? texts::Formatting(dest, clusterBytes()) : std::string(); },
                [=](Operation& o, Observer&) {
                    if (!enabled) return StepReport{"format", Outcome::kSkipped, {}, 0};
                    std::string error;
                    o.NoteDestinationWritten();
                    // A format that fails because a stop ended the tool is
                    // taken as stopped by the operation.
                    if (FormatVolume(dest, clusterBytes(), &error) != 0) return Failed("format", error);
                    // Until the transfer has finished, the volume says it is
                    // not to be trusted: an interruption shows to every tool.
                    if (!MarkVolumeDirty(dest)) return Failed("format", texts::CannotMarkDirty(dest));
                    return Done("format");
                }};
}

bool LeftToFormatAgain(const OperationResult& result) {
    if (result.Succeeded() || !result.destinationWritten || result.steps.empty()) return false;
    if (result.outcome == Outcome::kStopped) return true;
    const std::string& failed = result.steps.back().step;
    return failed == "format" || failed == "transfer";
}

void LeaveUnfinished(Operation& op, std::string dest, bool formatAgain, std::function<bool()> applies) {
    op.AtEnd([dest, formatAgain, applies](const OperationResult& result) {
        if ((applies && !applies()) || !LeftToFormatAgain(result)) return;
        const std::string& failed = result.steps.back().step;
        const char* how = result.outcome == Outcome::kStopped ? "stopped" : "failed";
        if (!formatAgain) {
            // A failed transfer leaves the volume as the engine left it
            // (marked, or untouched when it failed before its first write).
            // A transfer that finished as the stop came left a clean copy:
            // it is marked as every interrupted one is (a volume that is
            // not NTFS yet has no mark to take, and nothing to be taken for).
            if (result.outcome != Outcome::kStopped) return;
            if (MarkVolumeDirty(dest)) Log().Less("marked %s for a check after the %s %s", dest.c_str(), how, failed.c_str());
            return;
        }
        std::string error;
        if (FormatVolume(dest, 0, &error) != 0) Log().Less("formatting %s again failed: %s", dest.c_str(), error.c_str());
        else Log().Less("formatted %s again after the %s %s", dest.c_str(), how, failed.c_str());
    });
}

Step DiskCheckStep(std::string dest, bool enabled, std::function<bool()> hibernated) {
    return Step{"check", [=] { return enabled && !(hibernated && hibernated()) ? texts::Checking(dest) : std::string(); },
                [=](Operation&, Observer&) {
                    if (!enabled) return StepReport{"check", Outcome::kSkipped, {}, 0};
                    if (hibernated && hibernated())
                        return StepReport{"check", Outcome::kSkipped, texts::CheckSkippedHibernated(dest), 0};
                    std::string message;
                    if (DiskCheck(dest, &message) != 0) return Failed("check", message);
                    return Done("check");
                }};
}

}  // namespace tav::ops
