#include "ops/common_steps.h"

#include "bootfix/format_volume.h"
#include "ops/texts.h"

namespace tav::ops {

Step InspectSourceStep(std::string source, std::shared_ptr<SourceFacts> facts) {
    return Step{"inspect", nullptr, [source, facts](Operation&, Observer&) {
                    std::string error;
                    if (!CheckSourceNotMounted(source, &error) || !InspectSource(source, facts.get(), &error))
                        return Refused("inspect", error);
                    return Done("inspect");
                }};
}

Step FormatStep(std::string dest, bool enabled, std::function<std::uint32_t()> clusterBytes) {
    return Step{"format", [=] { return enabled ? texts::Formatting(dest, clusterBytes()) : std::string(); },
                [=](Operation& o, Observer&) {
                    if (!enabled) return StepReport{"format", Outcome::kSkipped, {}, 0};
                    std::string error;
                    o.NoteDestinationWritten();
                    if (FormatVolume(dest, clusterBytes(), &error) != 0) return Failed("format", error);
                    return Done("format");
                }};
}

Step DiskCheckStep(std::string dest, bool enabled) {
    return Step{"check", [=] { return enabled ? texts::Checking(dest) : std::string(); },
                [=](Operation&, Observer&) {
                    if (!enabled) return StepReport{"check", Outcome::kSkipped, {}, 0};
                    std::string message;
                    if (DiskCheck(dest, &message) != 0) return Failed("check", message);
                    return Done("check");
                }};
}

}  // namespace tav::ops
