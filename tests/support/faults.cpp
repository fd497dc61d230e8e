#include "support/faults.h"

#include <climits>
#include <cstdio>
#include <stop_token>

#include <stdlib.h>
#include <unistd.h>

#include "engine/transfer_engine.h"

namespace tavtest {

namespace {

// What the system calls the file or device behind `h` (its path).
std::string NameOf(tav::platform::Handle h) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%ld", static_cast<long>(h));
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void TransferGate::HoldReadsOf(const std::string& from, std::uint64_t bytes) {
    char resolved[PATH_MAX];
    std::lock_guard<std::mutex> g(lock_);
    holdFrom_ = ::realpath(from.c_str(), resolved) ? resolved : from;
    holdBytes_ = bytes;
    holdWrite_ = 0;
    open_ = false;
}

void TransferGate::HoldAtWrite(int n) {
    std::lock_guard<std::mutex> g(lock_);
    holdFrom_.clear();
    holdBytes_ = 0;
    holdWrite_ = n;
    open_ = false;
}

void TransferGate::Pass(tav::platform::Handle h, std::uint32_t length, bool write) {
    const std::shared_ptr<tav::TransferRun> run = tav::CurrentRun();
    if (!run || !run->Running()) return;
    const std::string name = write ? std::string() : NameOf(h);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (run != counted_) {
            counted_ = run;
            bytes_ = 0;
            writes_ = 0;
        }
        bool hold = false;
        if (write) {
            hold = ++writes_ == holdWrite_;
        } else if (!holdFrom_.empty() && name == holdFrom_ && run->totalSectors.load() != 0) {
            // Counted once the transfer knows its size: what its reader
            // looks through before (a restore checks the whole image) is
            // not data on its way.
            hold = bytes_ >= holdBytes_;
            bytes_ += length;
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
