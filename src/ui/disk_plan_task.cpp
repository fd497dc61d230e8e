/*
 * Runs the dry runs behind a disk picture one at a time. Run starts one at once or parks the
 * latest request in next_. OnNotification, fed the view's operation-ended events, either starts
 * the parked request or reports the finished run through ended_ and then idle_. seen_ decides
 * whether a finished run is reported, and Forget clears it so a run still going ends unreported.
 * last_ keeps the state of the last reported run that succeeded, looked up by key in Succeeded.
 */
#include "ui/disk_plan_task.h"

#include <algorithm>

#include "ui/strings.h"
#include "ui/task_page.h"

namespace tav::ui {

DiskPlanTask::DiskPlanTask(DiskPlanView* view, Ended ended, std::function<void()> idle)
    : view_(view), ended_(std::move(ended)), idle_(std::move(idle)) {}

DiskPlanTask::~DiskPlanTask() = default;

void DiskPlanTask::Run(const std::string& key, Make make) {
    // A later request replaces any parked one, so only the most recent waits, and the running
    // one's end will not be shown.
    if (task_) {
        seen_ = false;
        next_.emplace(key, std::move(make));
        view_->ShowPlanning();
        return;
    }
    Start(key, std::move(make));
}

void DiskPlanTask::Forget() {
    seen_ = false;
    next_.reset();
    last_.reset();
    lastKey_.clear();
}

const ops::DiskCopyState* DiskPlanTask::Succeeded(const std::string& key) const {
    return last_ && lastKey_ == key ? last_.get() : nullptr;
}

void DiskPlanTask::Start(const std::string& key, Make make) {
    runningKey_ = key;
    running_ = std::make_shared<ops::DiskCopyState>();
    seen_ = true;
    // The previous result is dropped, so Succeeded returns null for every key until this run ends
    // well.
    last_.reset();
    lastKey_.clear();
    view_->ShowPlanning();
    task_ = std::make_unique<PageTask>(view_, make(running_));
    task_->Start();
}

bool DiskPlanTask::OnNotification(const EventThread& event) {
    if (event.kind() != PageTask::kOperationEnded || !task_ || event.sender() != view_) return false;
    // Moving the task out first makes Running false before ended_ and idle_ run, and leaves room
    // for Start to install the next task.
    const std::unique_ptr<PageTask> ended = std::move(task_);
    if (next_) {
        auto [key, make] = std::move(*next_);
        next_.reset();
        Start(key, std::move(make));
        return true;
    }
    if (seen_) {
        const bool ok = ended->Result().Succeeded();
        if (ok) {
            last_ = running_;
            lastKey_ = runningKey_;
        }
        ended_(runningKey_, *running_, ok ? QString() : FailureReason(*ended));
    }
    idle_();
    return true;
}

QString DiskPartProgress(const PageTask& task, int number, int index, std::size_t count) {
    const auto percent = [](std::uint64_t done, std::uint64_t total) {
        // The share is clamped to 100 and is 0 when the total is 0; 3 of 4 bytes gives 75.
        return total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
    };
    return Tr("diskCopyPart")
        .arg(number)
        .arg(index + 1)
        .arg(count)
        .arg(percent(task.PartDoneBytes(), task.PartTotalBytes()))
        .arg(percent(task.DoneBytes(), task.TotalBytes()));
}

}  // namespace tav::ui
