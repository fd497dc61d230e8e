#include "support/faults.h"

#include <stop_token>

#include "engine/transfer_engine.h"

namespace tavtest {

void TransferGate::Pass(bool write) {
    const std::shared_ptr<tav::TransferRun> run = tav::CurrentRun();
    if (!run || !run->Running()) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (run != counted_) {
            counted_ = run;
            writes_ = 0;
        }
        bool hold = false;
        if (write) {
            hold = ++writes_ == holdWrite_;
        } else {
            const std::uint64_t total = run->totalSectors.load() * 512;
            hold = holdPercent_ != 0 && total != 0 && run->doneBytes.load() * 100 >= total * holdPercent_;
        }
        if (!hold || open_) return;
    }
    // Woken by the stop; made before the lock is taken, as it runs at once
    // when the stop is already there.
    std::stop_callback stopped(run->stop.get_token(), [this] {
        std::lock_guard<std::mutex> g(lock_);
        wake_.notify_all();
    });
    std::unique_lock<std::mutex> l(lock_);
    held_ = true;
    wake_.wait(l, [&] { return open_ || run->StopRequested(); });
    held_ = false;
}

}  // namespace tavtest
