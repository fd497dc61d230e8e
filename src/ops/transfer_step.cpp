#include "ops/transfer_step.h"

#include <chrono>
#include <mutex>

#include "engine/transfer_engine.h"
#include "ops/texts.h"

namespace tav::ops {

StepReport FollowTransfer(Operation& op, Observer& observer, const std::string& step, const std::string& what) {
    TransferEngine& e = Engine();
    bool stopAsked = false;
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // Running until both threads have ended: the ring closes before the
    // writer sets its result.
    auto running = [&] { return e.readerThread.load() != 0 || e.writerThread.load() != 0; };
    while (running()) {
        if (!stopAsked && op.StopRequested(observer)) {
            StopTransfer();
            stopAsked = true;
        }
        if (std::chrono::steady_clock::now() - last >= std::chrono::seconds(1)) {
            last = std::chrono::steady_clock::now();
            TransferProgress p;
            std::int32_t code = 0;
            GetTransferProgress(&p.totalBytes, &p.recordsSeen, &p.doneBytes, &code);
            observer.Progress(p);
        }
        // Woken at once when a transfer thread ends.
        std::unique_lock<std::mutex> l(e.endLock);
        e.threadEnded.wait_for(l, std::chrono::milliseconds(100), [&] { return !running(); });
    }
    TransferProgress p;
    std::int32_t code = 0;
    GetTransferProgress(&p.totalBytes, &p.recordsSeen, &p.doneBytes, &code);
    observer.Progress(p);
    if (code == kEngineFinished) return Done(step, texts::Finished(what));
    if (code == kEngineStopped)
        return StepReport{step, Outcome::kStopped, texts::TransferFailed(what, code, texts::Stopped()), code};
    return Failed(step, texts::TransferFailed(what, code, TransferErrorDetail()), code);
}

StepReport StartRefused(const std::string& step, std::uint32_t startCode) {
    return Failed(step, texts::StartFailed(startCode), static_cast<std::int32_t>(startCode));
}

}  // namespace tav::ops
