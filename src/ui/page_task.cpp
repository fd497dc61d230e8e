#include "ui/page_task.h"

#include "log/logger.h"
#include "ui/event_thread.h"

namespace tav::ui {

class PageTask::Watcher : public ops::Observer {
public:
    explicit Watcher(PageTask& task) : task_(task) {}
    void StepStarted(const std::string& step, const std::string& what) override {
        if (!what.empty()) Log().Less("%s", what.c_str());
        if (step == "transfer") {
            task_.done_.store(0);
            task_.transferStarted_.store(true);
        }
    }
    void StepEnded(const ops::StepReport& report) override {
        const bool ok = report.outcome == ops::Outcome::kDone || report.outcome == ops::Outcome::kSkipped;
        if (report.step == "transfer") {
            if (ok) task_.done_.store(task_.total_.load());
            task_.transferState_.store(ok ? kTransferFinished : (report.code > 0 ? report.code : 1));
        } else if (report.step == "check") {
            FireEventAsync(task_.page_, EventThread::kDiskCheckEnded, ok ? 0 : 1, QString::fromStdString(report.text));
        }
    }
    void Progress(const ops::TransferProgress& p) override {
        task_.total_.store(p.totalBytes, std::memory_order_relaxed);
        task_.done_.store(p.doneBytes, std::memory_order_relaxed);
    }
    bool StopWanted() override { return task_.stop_.load(); }

private:
    PageTask& task_;
};

PageTask::PageTask(QObject* page, std::unique_ptr<ops::Operation> operation)
    : page_(page), operation_(std::move(operation)), watcher_(std::make_unique<Watcher>(*this)) {}

PageTask::~PageTask() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void PageTask::Start() {
    worker_ = std::thread([this] {
        result_ = operation_->Run(*watcher_);
        // A transfer that never started has nothing for the tick to see.
        if (transferState_.load() == kTransferRunning && !result_.Succeeded()) transferState_.store(-1);
        const ops::StepReport* failed = FailedStep();
        const int code = result_.Succeeded() ? 0 : (result_.code != 0 ? result_.code : 1);
        FireEventAsync(page_, kOperationEnded, code, QString::fromStdString(failed ? failed->text : std::string()));
    });
}

void PageTask::RequestStop() {
    stop_.store(true);
    if (operation_) operation_->RequestStop();
}

const ops::StepReport* PageTask::FailedStep() const {
    if (result_.Succeeded() || result_.steps.empty()) return nullptr;
    return &result_.steps.back();
}

}  // namespace tav::ui
