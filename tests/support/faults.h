// Devices that fail on demand, under the platform layer, and a gate that
// holds a running transfer at a known point.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fault_injection.h"

namespace tav {
struct TransferRun;
}

namespace tavtest {

// Every read at or past byte `from` of any device fails with EIO.
struct FailReadsFrom : tav::platform::IoFaults {
    std::uint64_t from;
    explicit FailReadsFrom(std::uint64_t f) : from(f) {}
    bool FailRead(tav::platform::Handle, std::uint64_t offset, std::uint32_t, std::uint32_t* done,
                  std::uint32_t* err) override {
        if (offset < from) return false;
        *done = 0;
        *err = 5;
        return true;
    }
};

// Holds the running transfer where a test says, until the test opens the
// gate or the transfer is asked to stop (the stop reaches the transfer
// before anything moves on). Only a transfer's own reads and writes count,
// from the start of each transfer: the reads of the file or device the
// transfer takes its data from, by their bytes, and every write by number.
class TransferGate : public tav::platform::IoFaults {
public:
    // The first read of `from` once `bytes` of it were read after the
    // transfer knew its size waits; the writer is not held and takes what
    // was read before, whatever their speeds.
    void HoldReadsOf(const std::string& from, std::uint64_t bytes);
    // The `n`-th write (1-based) waits.
    void HoldAtWrite(int n);
    // Everything passes from now on.
    void Open() {
        std::lock_guard<std::mutex> g(lock_);
        open_ = true;
        wake_.notify_all();
    }
    // A transfer waits at the gate.
    bool Held() const {
        std::lock_guard<std::mutex> g(lock_);
        return held_;
    }
    // The writes the last transfer made so far.
    int Writes() const {
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }

    bool FailRead(tav::platform::Handle h, std::uint64_t, std::uint32_t length, std::uint32_t*, std::uint32_t*) override {
        Pass(h, length, false);
        return false;
    }
    bool FailWrite(tav::platform::Handle h, std::uint64_t, std::uint32_t length, std::uint32_t*, std::uint32_t*) override {
        Pass(h, length, true);
        return false;
    }

private:
    void Pass(tav::platform::Handle h, std::uint32_t length, bool write);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::shared_ptr<tav::TransferRun> counted_;
    std::string holdFrom_;  // the device or file, as the system names it
    std::uint64_t holdBytes_ = 0, bytes_ = 0;
    int holdWrite_ = 0, writes_ = 0;
    bool open_ = true, held_ = false;
};

}  // namespace tavtest
