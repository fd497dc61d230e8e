// The dry run behind a page's disk picture: a whole-disk operation that
// only reads (the disks' tables, what each partition holds, the plan), run
// off the window's thread, one at a time. The disks it reads are held
// while it runs, so the page's Start waits for it.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ops/disk_steps.h"
#include "ops/operation.h"
#include "ui/disk_plan_view.h"
#include "ui/event_thread.h"
#include "ui/page_task.h"

namespace tav::ui {

// The progress line of a whole-disk run at partition `number`, the
// `index`-th (from 0) of the `count` it carries: that partition's share
// done and the whole run's.
QString DiskPartProgress(const PageTask& task, int number, int index, std::size_t count);

class DiskPlanTask {
public:
    // The dry run, made with the state it fills.
    using Make = std::function<std::unique_ptr<ops::Operation>(std::shared_ptr<ops::DiskCopyState>)>;
    // A run's end, for the page to draw: what it was for (its key), the
    // state it filled, and why it did not succeed (empty when it did).
    using Ended = std::function<void(const std::string& key, const ops::DiskCopyState& state, const QString& refusal)>;

    // The runs' ends are notified from `view` (inside the page, so the
    // window hands them to the page, which passes them on here). `idle`
    // runs whenever no run is going any more, after `ended` if it is shown.
    DiskPlanTask(DiskPlanView* view, Ended ended, std::function<void()> idle);
    // A run still going is waited for (it only reads).
    ~DiskPlanTask();

    // Runs the dry run for the choices `key` stands for, the view showing
    // that it works; while another runs, this one (the last asked for)
    // runs once it has ended, and the other's end is not shown.
    void Run(const std::string& key, Make make);
    // Nothing is chosen: a run still going ends unseen, none waits.
    void Forget();
    bool Running() const { return task_ != nullptr; }
    // The state of the last run that ended, when it was for `key` and
    // succeeded; else null.
    const ops::DiskCopyState* Succeeded(const std::string& key) const;

    // True when `event` is the end of a run (then handled here).
    bool OnNotification(const EventThread& event);

private:
    void Start(const std::string& key, Make make);

    DiskPlanView* view_;
    Ended ended_;
    std::function<void()> idle_;
    std::unique_ptr<PageTask> task_;
    std::string runningKey_;
    std::shared_ptr<ops::DiskCopyState> running_;
    bool seen_ = true;  // the running one's end is shown
    std::optional<std::pair<std::string, Make>> next_;
    std::string lastKey_;
    std::shared_ptr<ops::DiskCopyState> last_;  // of a run that succeeded
};

}  // namespace tav::ui
