#include "ui/task_page.h"

#include <QElapsedTimer>

#include "log/logger.h"
#include "ops/volume_checks.h"
#include "platform/console.h"
#include "platform/volume_files.h"
#include "ui/find_child.h"
#include "ui/message_box.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

InventorySource& Source() {
    static InventorySource source = [] { return ops::ListVolumes(); };
    return source;
}

DiskSurveySource& Survey() {
    static DiskSurveySource source = [] { return ops::SurveyDisks(); };
    return source;
}

WindowsProbe& Probe() {
    static WindowsProbe probe;
    return probe;
}

}  // namespace

void SetWindowsProbe(WindowsProbe probe) { Probe() = std::move(probe); }

bool HoldsWindows(const VolumeEntry& e) {
    if (Probe()) return Probe()(e);
    return !e.devicePath.empty() && platform::VolumeHasDirectory(e.devicePath, "Windows/System32");
}

void SetInventorySource(InventorySource source) { Source() = source ? std::move(source) : [] { return ops::ListVolumes(); }; }

std::vector<VolumeEntry> TakeInventory() {
    QElapsedTimer timer;
    timer.start();
    std::vector<VolumeEntry> volumes = Source()();
    Log().Debug("inventory: %zu volumes in %lld ms", volumes.size(), static_cast<long long>(timer.elapsed()));
    return volumes;
}

void SetDiskSurveySource(DiskSurveySource source) {
    Survey() = source ? std::move(source) : [] { return ops::SurveyDisks(); };
}

std::vector<ops::DiskFinding> TakeDiskSurvey() {
    std::vector<ops::DiskFinding> disks = Survey()();
    for (const ops::DiskFinding& d : disks)
        Log().Less("no volume listed; disk %s: %s%s", d.devicePath.c_str(),
                   d.openError != 0 ? "no access: " : d.removable ? "removable" : "no volume", d.openProblem.c_str());
    return disks;
}

QString VolumeName(const VolumeEntry& e) {
    const QString device = QString::fromStdString(e.devicePath);
    if (e.rootPath.empty()) return device;
    const QString letter = QString(QLatin1Char(e.rootPath[0]));
    return device.isEmpty() ? letter : QStringLiteral("%1 (%2)").arg(letter, device);
}

bool CannotStartFrom(const VolumeEntry& d) {
    return d.diskNumber == -1 || (d.partitionStyle == kStyleMbr && d.mbrKind == 0) ||
           (d.partitionStyle == kStyleGpt && d.gptFatMark == 0);
}

TaskPage::TaskPage(QWidget* root, const char* listName, const ProgressControls& controls,
                   const ProgressTimerIds& timers, bool blankBeforePercent)
    : QObject(root),
      root_(root),
      list_(FindChildByName<QTableView>(root, listName)),
      checksDisk_(timers.diskCheck >= 0),
      progress_(root, controls, timers, blankBeforePercent),
      notice_(new ListNotice(list_)) {
    connect(notice_, &ListNotice::RefreshAsked, this, [this] {
        // A task running (a whole disk's) keeps the page as it is.
        if (CurrentTaskPhase() != kNoTask) return Notice(Tr("programRunning"));
        if (refreshAsked_) refreshAsked_();
        else Refresh();
    });
}

TaskPage::~TaskPage() = default;

void TaskPage::Renew(std::vector<VolumeEntry> entries) {
    const std::vector<std::string> chosen = ChosenDevices();
    Fill(std::move(entries));
    ChooseDevices(chosen);
}

std::vector<std::string> TaskPage::ChosenDevices() const {
    const CPartitionListViewAdapter* a = adapter();
    if (a == nullptr || a->SelectedIndex() < 0) return {};
    return {a->SelectedEntry().devicePath};
}

void TaskPage::ChooseDevices(const std::vector<std::string>& devices) {
    const CPartitionListViewAdapter* a = adapter();
    if (a == nullptr || devices.empty()) return;
    for (int row = 0; row < a->rowCount(); ++row)
        if (a->Items()[row].devicePath == devices.front()) list_->selectRow(row);
}

void TaskPage::SetVolumes(std::vector<VolumeEntry> volumes) {
    volumes_ = std::move(volumes);
    AttachPartitionList(list_, volumes_);
    // Only a list with nothing in it needs the disks to say why.
    if (volumes_.empty()) disksFound_ = TakeDiskSurvey();
    else disksFound_.clear();
    ShowNotice();
}

QString TaskPage::NoticeText() const { return volumes_.empty() ? NothingFoundText(disksFound_) : QString(); }

void TaskPage::ShowNotice() { notice_->Show(NoticeText()); }

namespace {

// The entries of `list` on the disk that holds the one on `device`: the
// whole disk when it is known, else that entry alone; none when no entry
// is on `device`.
std::vector<const VolumeEntry*> DiskOf(const std::vector<VolumeEntry>& list, const std::string& device) {
    std::vector<const VolumeEntry*> out;
    const VolumeEntry* chosen = nullptr;
    for (const VolumeEntry& e : list)
        if (!device.empty() && e.devicePath == device) chosen = &e;
    if (chosen == nullptr) return out;
    for (const VolumeEntry& e : list)
        if (&e == chosen || (chosen->diskNumber >= 0 && e.diskNumber == chosen->diskNumber)) out.push_back(&e);
    return out;
}

// The same volume in the same place. Disk numbers and letters are places
// in the machine's list: another disk coming or going moves them without
// changing this volume. What the volume holds is not compared: a copy or
// a restore formats its destination.
bool SameVolume(const VolumeEntry& a, const VolumeEntry& b) {
    return a.devicePath == b.devicePath && a.partitionNumber == b.partitionNumber && a.startSector == b.startSector &&
           a.totalBytes == b.totalBytes && a.partitionStyle == b.partitionStyle;
}

bool SameDisk(const std::vector<const VolumeEntry*>& a, const std::vector<const VolumeEntry*>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameVolume(*a[i], *b[i])) return false;
    return true;
}

}  // namespace

bool ChoicesStillHold(const std::vector<VolumeEntry>& shown, const std::vector<VolumeEntry>& fresh,
                      const std::vector<std::string>& chosen) {
    bool any = false;
    for (const std::string& device : chosen) {
        if (device.empty()) continue;
        any = true;
        const std::vector<const VolumeEntry*> before = DiskOf(shown, device);
        if (before.empty() || !SameDisk(before, DiskOf(fresh, device))) return false;
    }
    if (any) return true;
    // Nothing chosen yet: the list as a whole is what the person looks at.
    bool same = fresh.size() == shown.size();
    for (size_t i = 0; same && i < fresh.size(); ++i)
        same = fresh[i].rootPath == shown[i].rootPath && fresh[i].devicePath == shown[i].devicePath;
    return same;
}

bool TaskPage::InventoryUnchanged(const std::vector<std::string>& chosen) {
    std::vector<VolumeEntry> fresh = TakeInventory();
    if (ChoicesStillHold(volumes_, fresh, chosen)) return true;
    Notice(Tr("partitionInfoHaveChanged"));
    Fill(std::move(fresh));
    return false;
}

const VolumeEntry* TaskPage::FindDevice(const std::string& device) const {
    if (device.empty()) return nullptr;
    for (const VolumeEntry& e : volumes_)
        if (e.devicePath == device) return &e;
    return nullptr;
}

void TaskPage::Notice(const QString& text) const { MessageBox(window(), text, kMbOk); }

bool TaskPage::Ask(const QString& text) const { return MessageBox(window(), text, kMbOkCancel) == kIdOk; }

void TaskPage::RunForceable(ForceableOperation make, TaskPhase phase, bool repairsBoot, TransferShape shape) {
    std::unique_ptr<ops::Operation> operation = make(false);
    RunOperation(std::move(operation), phase, repairsBoot, shape);
    forceable_ = std::move(make);
    forceablePhase_ = phase;
    forceableShape_ = std::move(shape);
}

void TaskPage::RunOperation(std::unique_ptr<ops::Operation> operation, TaskPhase phase, bool repairsBoot,
                            TransferShape shape) {
    forceable_ = nullptr;
    repairsBoot_ = repairsBoot;
    task_ = std::make_unique<PageTask>(root_, std::move(operation), std::move(shape));
    // Nothing of the last task stays on show once this one starts.
    progress_.StopWaiting();
    progress_.ShowReset();
    progress_.StartTicking(platform::MonotonicSeconds(), [this] { Tick(); });
    SetTaskPhase(phase);
    SetTaskStopper([this] {
        if (task_) task_->RequestStop();
    });
    EnablePage(false);
    task_->Start();
}

void TaskPage::Cancel() {
    // The running task may be another page's: then this page has none. The
    // disk check and the boot repair can be stopped as the transfer can.
    if (!task_) return;
    // The question goes when the task ends while it is asked: the answer
    // would concern a task that is no more.
    SMessageBoxEx question(window(), Tr("confirmStopOperate"), Tr("notice"), kMbOkCancel);
    stopQuestion_ = &question;
    const bool stop = question.Run() == kIdOk;
    stopQuestion_ = nullptr;
    if (!stop) return;
    if (task_) {
        Log().Less("the person asked the task to stop");
        task_->RequestStop();
    }
}

void TaskPage::TransferFinished() {
    if (!checksDisk_) return;
    progress_.StartWaiting(ProgressDisplay::Waiting::kDiskCheck);
    SetTaskPhase(kDiskCheckRunning);
}

void TaskPage::DiskCheckEnded(bool ok) {
    progress_.StopWaiting();
    if (!ok) return;  // the operation ends with it
    if (repairsBoot_) progress_.StartWaiting(ProgressDisplay::Waiting::kBootFix);
    SetTaskPhase(kBootFixRunning);
}

void TaskPage::Tick() {
    if (!task_) {
        progress_.StopTicking();
        return;
    }
    const int state = task_->TransferState();
    const std::uint64_t total = task_->TotalBytes();
    const std::uint64_t done = state == PageTask::kTransferFinished ? total : task_->DoneBytes();
    progress_.ShowFigures(platform::MonotonicSeconds(), total, done);
    if (state == PageTask::kTransferRunning) return FiguresShown(*task_);
    progress_.StopTicking();
    if (state == PageTask::kTransferFinished) {
        progress_.ShowFinished();
        TransferFinished();
    } else {
        // Failed or stopped: what it leaves behind is dealt with by the
        // operation; the page concludes when the operation has ended.
        progress_.ShowReset();
    }
}

QString FailureReason(const PageTask& task) {
    if (task.Result().outcome == ops::Outcome::kStopped) return Tr("stoppedByUser");
    const ops::StepReport* failed = task.FailedStep();
    return failed ? QString::fromStdString(failed->text) : QString();
}

void TaskPage::ShowFailureOf(const PageTask& task) {
    const QString reason = FailureReason(task);
    const ops::StepReport* failed = task.FailedStep();
    // A stopped run, at whatever step, has not finished: what it wrote is
    // gone again and the page goes back to rest below.
    const bool stopped = task.Result().outcome == ops::Outcome::kStopped;
    if (!stopped && checksDisk_ && task.TransferState() == PageTask::kTransferFinished) {
        // The copy is there; its check or its boot repair went wrong.
        progress_.ShowFinished();
        if (failed && failed->step != "check")
            progress_.ShowText(Tr("copybcderror").arg(task.Result().code ? task.Result().code : 1));
        EnablePage(true);
        ShowFailure(window(), reason);
        return;
    }
    if (!stopped && !task.TransferStarted() && !task.Result().destinationWritten) {
        // Refused before anything was written: say why; the page stays as it was.
        EnablePage(true);
        if (failed && failed->code == ops::kSourceHibernated && forceable_) {
            // A hibernated Windows: how to end it, or go on as it is.
            const ForceableOperation make = std::move(forceable_);
            if (Ask(Tr("sourceHibernated"))) RunOperation(make(true), forceablePhase_, repairsBoot_, forceableShape_);
            return;
        }
        Notice(Tr("taskRefused").arg(reason));
        return;
    }
    if (!stopped && failed && failed->step == "format") {
        EnablePage(true);
        Notice(Tr("ManualFormatDisk") + QLatin1Char('\n') + reason);
        return;
    }
    progress_.ShowReset();
    FireEventAsync(root_, EventThread::kEnablePage, 1);
    ShowFailure(window(), reason);
}

void TaskPage::OnNotification(const EventThread& event) {
    switch (event.kind()) {
        case EventThread::kEnablePage:
            EnablePage(event.value() != 0);
            break;
        case EventThread::kDiskCheckEnded:
            // A short transfer may end between two ticks: its end is seen first.
            if (task_ && progress_.Ticking()) Tick();
            if (task_ && checksDisk_) DiskCheckEnded(event.value() == 0);
            break;
        case PageTask::kOperationEnded:
            if (task_ && progress_.Ticking()) Tick();
            if (task_) {
                if (stopQuestion_) stopQuestion_->done(kIdCancel);
                progress_.StopTicking();
                progress_.StopWaiting();
                SetTaskPhase(kNoTask);
                std::unique_ptr<PageTask> ended = std::move(task_);
                // The task may have changed what the volumes hold.
                if (volumesChanged_) volumesChanged_();
                OperationEnded(*ended);
            }
            break;
        default:
            break;
    }
}

void TaskPage::Retranslate() {
    progress_.Retranslate();
    if (CPartitionListViewAdapter* a = adapter()) a->Retranslate();
    notice_->Retranslate();
    ShowNotice();
}

}  // namespace tav::ui
