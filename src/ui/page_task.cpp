/*
 * Runs one Operation on a worker thread. The nested Watcher is its observer: it turns step and
 * progress callbacks into atomics for the page's tick and posts events to the page. With parts, it
 * adds the partitions into one running figure, base_ holding the totals of the finished ones.
 * Start is called once; the destructor asks for a stop and joins.
 */
#include "ui/page_task.h"

#include <algorithm>

#include "log/logger.h"
#include "ui/event_thread.h"

namespace tav::ui {

class PageTask::Watcher : public ops::Observer {
public:
    explicit Watcher(PageTask& task) : task_(task) {}
    void StepStarted(const std::string& step, const std::string& what) override {
        if (!what.empty()) Log().Less("%s", what.c_str());
        // Steps other than the transfer step are only logged.
        if (step != task_.shape_.step) return;
        if (!task_.shape_.parts) {
            task_.done_.store(0);
            task_.transferStarted_.store(true);
            return;
        }
        // An empty `what` is the transfer step itself, which sets the planned total; each
        // non-empty one within it begins a new part.
        if (what.empty()) {
            // The step itself: the parts are announced as they come.
            task_.total_.store(task_.shape_.plannedBytes);
            task_.transferStarted_.store(true);
            return;
        }
        // From the second part on, the previous part's total joins base_: parts of 100 and 50
        // bytes give base_ 0, then 100, with done_ reset to 100.
        if (task_.partIndex_.load() >= 0) base_ += lastPartTotal_;
        lastPartTotal_ = 0;
        task_.partTotal_.store(0);
        task_.partDone_.store(0);
        task_.done_.store(base_);
        task_.partIndex_.fetch_add(1);
    }
    void StepEnded(const ops::StepReport& report) override {
        const bool ok = report.outcome == ops::Outcome::kDone || report.outcome == ops::Outcome::kSkipped;
        if (report.step == task_.shape_.step) {
            if (ok) task_.done_.store(task_.total_.load());
            // A failure never reads as 0 (running): a report code of 0 or below becomes 1.
            task_.transferState_.store(ok ? kTransferFinished : (report.code > 0 ? report.code : 1));
        } else if (report.step == "check") {
            // The disk check's end goes to the page as 0 for pass, 1 for fail.
            FireEventAsync(task_.page_, EventThread::kDiskCheckEnded, ok ? 0 : 1, QString::fromStdString(report.text));
        }
    }
    void Progress(const ops::TransferProgress& p) override {
        if (!task_.shape_.parts) {
            task_.total_.store(p.totalBytes, std::memory_order_relaxed);
            task_.done_.store(p.doneBytes, std::memory_order_relaxed);
            return;
        }
        // A part's own total is what it moves; the whole grows past the
        // plan's figure when the parts move more than it expected.
        lastPartTotal_ = p.totalBytes;
        task_.partTotal_.store(p.totalBytes, std::memory_order_relaxed);
        task_.partDone_.store(p.doneBytes, std::memory_order_relaxed);
        // The total only grows: planned 120, parts 100 then 50, and part 1's progress gives
        // max(120, 100 + 50) = 150.
        task_.total_.store(std::max(task_.total_.load(), base_ + p.totalBytes), std::memory_order_relaxed);
        task_.done_.store(base_ + p.doneBytes, std::memory_order_relaxed);
    }
    bool StopWanted() override { return task_.stop_.load(); }

private:
    PageTask& task_;
    std::uint64_t base_ = 0;           // what the parts before this one moved
    std::uint64_t lastPartTotal_ = 0;  // what this part moves
};

PageTask::PageTask(QObject* page, std::unique_ptr<ops::Operation> operation, TransferShape shape)
    : page_(page), operation_(std::move(operation)), shape_(std::move(shape)), watcher_(std::make_unique<Watcher>(*this)) {}

PageTask::~PageTask() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void PageTask::Start() {
    worker_ = std::thread([this] {
        // result_ is written here; the page reads it only after the kOperationEnded event.
        result_ = operation_->Run(*watcher_);
        // A transfer that never started has nothing for the tick to see.
        if (transferState_.load() == kTransferRunning && !result_.Succeeded()) transferState_.store(-1);
        const ops::StepReport* failed = FailedStep();
        // 0 on success; otherwise the result's code, or 1 when that code is 0.
        const int code = result_.Succeeded() ? 0 : (result_.code != 0 ? result_.code : 1);
        FireEventAsync(page_, kOperationEnded, code, QString::fromStdString(failed ? failed->text : std::string()));
    });
}

void PageTask::RequestStop() {
    stop_.store(true);
    if (operation_) operation_->RequestStop();
}

const ops::StepReport* PageTask::FailedStep() const {
    // The failed step is taken to be the last one reported.
    if (result_.Succeeded() || result_.steps.empty()) return nullptr;
    return &result_.steps.back();
}

}  // namespace tav::ui
