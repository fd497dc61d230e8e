/*
 * Runs the steps in order. Before each one it checks for a stop, then consults the step's skip
 * condition, then announces and runs the step and passes its report through StopDecides. The first
 * report that is neither done nor skipped ends the run, and its outcome, text and code become the
 * result's. The AtEnd callbacks then always run, in the order they were added, with the final
 * result. SkipWhen combines conditions so that later calls add to earlier ones.
 */
#include "ops/operation.h"

#include "log/logger.h"
#include "ops/texts.h"

namespace tav::ops {

OperationResult Operation::Run(Observer& observer) {
    OperationResult result;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        StepReport r;
        // A stop seen before a step gives a kStopped report sent to StepEnded without StepStarted;
        // the step's run is never called.
        if (StopRequested(observer)) {
            r = StepReport{step.name, Outcome::kStopped, texts::Stopped(), 0};
        } else if (skips_[i] && skips_[i]()) {
            // Not this run's: an observer sees nothing of it (a skipped
            // transfer of another kind is no transfer that ended).
            result.steps.push_back(StepReport{step.name, Outcome::kSkipped, {}, 0});
            continue;
        } else {
            observer.StepStarted(step.name, step.what ? step.what() : std::string());
            r = step.run(*this, observer);
            // The step's own name replaces whatever name the run returned.
            r.step = step.name;
            r = StopDecides(std::move(r), i + 1 == steps_.size(), StopRequested(observer));
        }
        if (r.outcome != Outcome::kDone && r.outcome != Outcome::kSkipped)
            Log().Less("%s: step %s ended: %s", name_.c_str(), step.name.c_str(), r.text.c_str());
        observer.StepEnded(r);
        result.steps.push_back(r);
        if (r.outcome != Outcome::kDone && r.outcome != Outcome::kSkipped) {
            result.outcome = r.outcome;
            result.text = r.text;
            result.code = r.code;
            break;
        }
    }
    result.destinationWritten = destinationWritten_;
    // These also run after an early break, so cleanup sees a failed or stopped result.
    for (const auto& fn : atEnd_) fn(result);
    return result;
}

// With a stop asked, a middle step that is done or failed becomes kStopped. The last step becomes
// kStopped if it failed, and stays kDone if it finished.
StepReport StopDecides(StepReport report, bool lastStep, bool stopAsked) {
    if (!stopAsked || report.outcome == Outcome::kStopped || report.outcome == Outcome::kSkipped ||
        report.outcome == Outcome::kRefused)
        return report;
    // The last step's work is complete: the run has finished, the stop came
    // after it. Any earlier step, done or failed, is where the run stopped.
    if (lastStep && report.outcome == Outcome::kDone) return report;
    report.outcome = Outcome::kStopped;
    report.text = texts::Stopped();
    return report;
}

StepReport Done(const std::string& step, std::string text) { return StepReport{step, Outcome::kDone, std::move(text), 0}; }
StepReport Refused(const std::string& step, std::string text, std::int32_t code) {
    return StepReport{step, Outcome::kRefused, std::move(text), code};
}
StepReport Failed(const std::string& step, std::string text, std::int32_t code) {
    return StepReport{step, Outcome::kFailed, std::move(text), code};
}

void Operation::SkipWhen(std::size_t first, const std::function<bool()>& skip) {
    for (std::size_t i = first; i < steps_.size(); ++i) {
        std::function<bool()>& step = skips_[i];
        // Combines by OR: "first" here is the old condition. After SkipWhen(2, a) then SkipWhen(1,
        // b), step 1 skips on b, and steps 2 and later skip on a or b.
        step = step ? std::function<bool()>([first = step, skip] { return first() || skip(); }) : skip;
    }
}

}  // namespace tav::ops
