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

class PageTask {
public:
    // What the tick reads of the transfer.
    enum TransferState : int { kTransferRunning = 0, kTransferFinished = 255 };
    // The notification posted when the operation has ended, after the
    // disk check's (EventThread kinds 1 and 2 belong to the pages).
    static constexpr std::uint16_t kOperationEnded = 2;

    PageTask(QObject* page, std::unique_ptr<ops::Operation> operation);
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
    std::unique_ptr<Watcher> watcher_;
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<int> transferState_{kTransferRunning};
    std::atomic<bool> transferStarted_{false};
    std::atomic<bool> stop_{false};
    ops::OperationResult result_;
    std::thread worker_;
};

}  // namespace tav::ui
