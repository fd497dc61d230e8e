// One operation run for a page on a worker thread. The worker never touches
// a control: it keeps the transfer's figures in atomics, which the page's
// one-second tick reads, and posts notifications when the disk check and
// the whole operation end.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ops/operation.h"

namespace tav::ui {

// What the page shows as the operation's transfer: by default its step
// "transfer", one volume's data. A whole-disk copy carries its partitions
// one after another within one step, each announced as it starts and
// counted from zero: the figures add them up (towards `plannedBytes` at
// least, what the plan expects all of them to move).
struct TransferShape {
    std::string step = "transfer";
    bool parts = false;
    std::uint64_t plannedBytes = 0;
};

class PageTask {
public:
    // What the tick reads of the transfer.
    enum TransferState : int { kTransferRunning = 0, kTransferFinished = 255 };
    // The notification posted when the operation has ended, after the
    // disk check's (EventThread kinds 1 and 2 belong to the pages).
    static constexpr std::uint16_t kOperationEnded = 2;

    PageTask(QObject* page, std::unique_ptr<ops::Operation> operation, TransferShape shape = {});
    ~PageTask();  // waits for the worker (the operation has ended by then)
    PageTask(const PageTask&) = delete;
    PageTask& operator=(const PageTask&) = delete;

    void Start();
    // Asks the operation to stop (from the UI thread).
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

    std::uint64_t TotalBytes() const { return total_.load(std::memory_order_relaxed); }
    std::uint64_t DoneBytes() const { return done_.load(std::memory_order_relaxed); }
    // kTransferRunning until the transfer step has ended: then
    // kTransferFinished, or the step's code (at least 1) when it failed or
    // was stopped.
    int TransferState() const { return transferState_.load(); }
    // With parts: the part being carried (0 the first; -1 before it) and
    // its own figures.
    int PartIndex() const { return partIndex_.load(); }
    std::uint64_t PartTotalBytes() const { return partTotal_.load(std::memory_order_relaxed); }
    std::uint64_t PartDoneBytes() const { return partDone_.load(std::memory_order_relaxed); }
    // Whether the transfer step started at all.
    bool TransferStarted() const { return transferStarted_.load(); }

    // The whole result: read it after the kOperationEnded notification.
    const ops::OperationResult& Result() const { return result_; }
    // The step of the result that did not end well, or null.
    const ops::StepReport* FailedStep() const;

private:
    class Watcher;
    QObject* page_;
    std::unique_ptr<ops::Operation> operation_;
    TransferShape shape_;
    std::unique_ptr<Watcher> watcher_;
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<int> transferState_{kTransferRunning};
    std::atomic<bool> transferStarted_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> partIndex_{-1};
    std::atomic<std::uint64_t> partTotal_{0};
    std::atomic<std::uint64_t> partDone_{0};
    ops::OperationResult result_;
    std::thread worker_;
};

}  // namespace tav::ui
