/*
 * Runs one transfer for a step from start to end. It starts the run through the engine and marks
 * the destination as written. It then polls progress about once a second, passes a stop request on
 * to the run, and turns the engine's final code into a step report. The observer gets progress on
 * every poll and once more after the run ends.
 */
#include "ops/transfer_step.h"

#include "ops/texts.h"

namespace tav::ops {

StepReport RunTransfer(Operation& op, Observer& observer, TransferRequest request, const std::string& what,
                       std::shared_ptr<TransferRun>* finished) {
    const std::string step = "transfer";
    // Only a backup leaves the destination alone; every other kind is noted as written as soon as
    // it starts, even if it later fails or is stopped.
    const bool writesDestination = request.kind != TransferKind::kBackup;
    std::shared_ptr<TransferRun> run;
    const std::uint32_t started = StartTransfer(std::move(request), &run);
    if (started != kStartOk) {
        // A run that failed to start may still exist; it is waited for to its end before the
        // failure is reported.
        if (run) WaitForRunEnd(*run);
        return Failed(step, texts::StartFailed(started), static_cast<std::int32_t>(started));
    }
    if (writesDestination) op.NoteDestinationWritten();
    bool stopAsked = false;
    TransferProgress p;
    std::int32_t code = 0;
    for (;;) {
        if (!stopAsked && op.StopRequested(observer)) {
            run->stop.request_stop();
            stopAsked = true;
        }
        GetTransferProgress(*run, &p.totalBytes, &p.recordsSeen, &p.doneBytes, &code);
        observer.Progress(p);
        // Woken at once when a thread ends; the stop is looked at meanwhile.
        bool ended = false;
        // Ten waits of 100 ms make one pass about a second long. A stop asked for meanwhile breaks
        // this inner loop early, so the outer loop can pass it on without waiting out the second.
        for (int i = 0; i < 10 && !ended; ++i) {
            ended = WaitForRunEnd(*run, 100);
            if (!stopAsked && op.StopRequested(observer)) break;
        }
        if (ended) break;
    }
    // Read once more after the end, so the last figures and the final code come from the finished
    // run.
    GetTransferProgress(*run, &p.totalBytes, &p.recordsSeen, &p.doneBytes, &code);
    observer.Progress(p);
    if (finished) *finished = run;
    if (code == kEngineFinished) return Done(step, texts::Finished(what));
    // A stop is its own outcome, kStopped, and not a failure, though its text uses the failure
    // wording with the code.
    if (code == kEngineStopped)
        return StepReport{step, Outcome::kStopped, texts::TransferFailed(what, code, texts::Stopped()), code};
    return Failed(step, texts::TransferFailed(what, code, ErrorDetail(*run)), code);
}

}  // namespace tav::ops
