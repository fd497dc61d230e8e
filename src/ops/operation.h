// An operation is a sequence of steps (inspect, check, format, transfer,
// check the disk...) that every face runs the same way: it reports each
// step's start and outcome and the transfer's progress to an observer, and
// it can be stopped between steps and during the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tav::ops {

enum class Outcome {
    kDone,     // the step did its work
    kSkipped,  // the step was not asked for (--no-format, --no-check)
    kRefused,  // a check said no; nothing was written
    kFailed,   // the step went wrong
    kStopped,  // the person stopped it
};

struct StepReport {
    std::string step;  // the step's name: "inspect", "format", "transfer"...
    Outcome outcome = Outcome::kDone;
    std::string text;  // what happened, in words (empty for a plain success)
    std::int32_t code = 0;  // the engine's or device's code where one applies
};

struct TransferProgress {
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    std::uint64_t recordsSeen = 0;
};

class Observer {
public:
    virtual ~Observer() = default;
    // `what` says in words what the step is about to do.
    virtual void StepStarted(const std::string& step, const std::string& what) { (void)step, (void)what; }
    virtual void StepEnded(const StepReport& report) { (void)report; }
    // About once a second while data moves.
    virtual void Progress(const TransferProgress& progress) { (void)progress; }
    // Polled while the operation runs: true asks it to stop.
    virtual bool StopWanted() { return false; }
};

struct OperationResult {
    Outcome outcome = Outcome::kDone;
    std::string text;        // the failing step's text
    std::int32_t code = 0;   // the failing step's code
    bool destinationWritten = false;
    std::vector<StepReport> steps;
    bool Succeeded() const { return outcome == Outcome::kDone; }
};

class Operation;

struct Step {
    std::string name;
    std::function<std::string()> what;  // the announcement, worked out when the step starts
    std::function<StepReport(Operation&, Observer&)> run;
};

class Operation {
public:
    explicit Operation(std::string name) : name_(std::move(name)) {}
    void Add(Step step) {
        steps_.push_back(std::move(step));
        skips_.emplace_back();
    }
    // Runs the steps in order until one does not end kDone or kSkipped.
    // A stop is looked at before each step and after it (StopDecides): a
    // run either finishes its last step or ends stopped, never both.
    OperationResult Run(Observer& observer);
    // Asks a running operation to stop (from any thread).
    void RequestStop() { stop_.store(true); }
    bool StopRequested(Observer& observer) {
        if (observer.StopWanted()) stop_.store(true);
        return stop_.load();
    }
    // Set by a step once it has changed the destination.
    void NoteDestinationWritten() { destinationWritten_ = true; }
    // Runs after the last step, whatever the outcome (releasing what the
    // steps hold, removing what a failed run left).
    void AtEnd(std::function<void(const OperationResult&)> fn) { atEnd_.push_back(std::move(fn)); }
    const std::string& name() const { return name_; }
    std::size_t StepCount() const { return steps_.size(); }
    // The steps from `first` on are skipped when `skip()`, asked as each
    // comes up, is true (steps that do not apply to what an earlier step
    // found). A skipped step is neither announced nor reported to the
    // observer; the result lists it as kSkipped.
    void SkipWhen(std::size_t first, const std::function<bool()>& skip);

private:
    std::string name_;
    std::vector<Step> steps_;
    std::vector<std::function<bool()>> skips_;  // one a step; empty: always runs
    std::vector<std::function<void(const OperationResult&)>> atEnd_;
    std::atomic<bool> stop_{false};
    bool destinationWritten_ = false;
};

// What a step's report becomes when a stop was asked while it ran: a step
// that did its work or failed ends the run as stopped (the stop, not the
// step, is why the run ends), unless it was the last step and finished,
// when the whole run has finished. Refusals and skips stay what they are.
StepReport StopDecides(StepReport report, bool lastStep, bool stopAsked);

StepReport Done(const std::string& step, std::string text = {});
StepReport Refused(const std::string& step, std::string text, std::int32_t code = 0);
StepReport Failed(const std::string& step, std::string text, std::int32_t code = 0);

}  // namespace tav::ops
