#include "ops/operation.h"

#include "log/logger.h"

namespace tav::ops {

OperationResult Operation::Run(Observer& observer) {
    OperationResult result;
    for (const Step& step : steps_) {
        if (StopRequested(observer)) {
            StepReport r{step.name, Outcome::kStopped, "stopped by the user", 0};
            observer.StepEnded(r);
            result.steps.push_back(r);
            result.outcome = r.outcome;
            result.text = r.text;
            break;
        }
        observer.StepStarted(step.name, step.what ? step.what() : std::string());
        StepReport r = step.run(*this, observer);
        r.step = step.name;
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
    for (const auto& fn : atEnd_) fn(result);
    return result;
}

StepReport Done(const std::string& step, std::string text) { return StepReport{step, Outcome::kDone, std::move(text), 0}; }
StepReport Refused(const std::string& step, std::string text, std::int32_t code) {
    return StepReport{step, Outcome::kRefused, std::move(text), code};
}
StepReport Failed(const std::string& step, std::string text, std::int32_t code) {
    return StepReport{step, Outcome::kFailed, std::move(text), code};
}

}  // namespace tav::ops
