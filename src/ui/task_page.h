// What the copy, backup and restore pages have in common: their root
// control, their own list of volumes, the partition list and the progress
// display; notifications reach a page only when they are for it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ops/operation.h"
#include "ops/volume_listing.h"
#include "ui/event_thread.h"
#include "ui/list_notice.h"
#include "ui/message_box.h"
#include "ui/page_task.h"
#include "ui/partition_list_model.h"
#include "ui/progress_display.h"
#include "ui/task_phase.h"

namespace tav::ui {

// Where the pages take the machine's volumes from (the inventory; tests
// may give a list of their own).
using InventorySource = std::function<std::vector<VolumeEntry>()>;
void SetInventorySource(InventorySource source);
std::vector<VolumeEntry> TakeInventory();

// Where the pages take the machine's disks from when the inventory lists
// no volume, to say what was found (tests may give a list of their own).
using DiskSurveySource = std::function<std::vector<ops::DiskFinding>()>;
void SetDiskSurveySource(DiskSurveySource source);
std::vector<ops::DiskFinding> TakeDiskSurvey();

// Whether a volume holds a Windows (its Windows\System32), looked at on
// its device; tests may answer instead.
using WindowsProbe = std::function<bool(const VolumeEntry&)>;
void SetWindowsProbe(WindowsProbe probe);
bool HoldsWindows(const VolumeEntry& entry);

// A volume as questions name it: its letter with the device beside it,
// "C (/dev/sdb1)", or the device alone.
QString VolumeName(const VolumeEntry& entry);

// True when a Windows copied onto `destination` could not start from it:
// its disk is not known, or its place in the disk's table was not found.
bool CannotStartFrom(const VolumeEntry& destination);

// Whether the volumes a person chose from `shown` are still what a fresh
// inventory lists: every volume on the disks they lie on is there, in the
// same place, with the same size. Other disks may come and go.
// With nothing chosen, the whole list must be the same.
bool ChoicesStillHold(const std::vector<VolumeEntry>& shown, const std::vector<VolumeEntry>& fresh,
                      const std::vector<std::string>& chosen);

// Why a task did not succeed, in words for the person.
QString FailureReason(const PageTask& task);

class TaskPage : public QObject {
    Q_OBJECT
public:
    TaskPage(QWidget* root, const char* listName, const ProgressControls& controls, const ProgressTimerIds& timers,
             bool blankBeforePercent);
    ~TaskPage() override;

    QWidget* root() const { return root_; }
    const std::vector<VolumeEntry>& volumes() const { return volumes_; }
    QTableView* list() const { return list_; }
    CPartitionListViewAdapter* adapter() const { return AdapterOf(list_); }
    ProgressDisplay& progress() { return progress_; }

    // The inventory taken again, the list and the choices filled from it,
    // the page at rest.
    void Refresh() { Fill(TakeInventory()); }
    // The same from an inventory already taken.
    virtual void Fill(std::vector<VolumeEntry> entries) = 0;
    // The same after a task, the person's choices kept where their devices
    // are still listed.
    void Renew(std::vector<VolumeEntry> entries);
    // Inputs on and cancel off (true), or the reverse.
    virtual void EnablePage(bool enable) = 0;
    // A notification for this page (its sender is the page or inside it).
    // Kind 3 switches the page; the others belong to the running task.
    virtual void OnNotification(const EventThread& event);
    // Texts set by the page itself, again in the current language.
    virtual void Retranslate();

    // Runs after each task of the page has ended, before the page shows its
    // end (the window takes the inventory again for every page).
    void WhenTaskEnded(std::function<void()> volumesChanged) { volumesChanged_ = std::move(volumesChanged); }
    // Runs when the person asks for the volumes again (the notice's Refresh
    // button); without it, this page alone takes the inventory again.
    void WhenRefreshAsked(std::function<void()> refresh) { refreshAsked_ = std::move(refresh); }
    // What the list says when it has nothing to offer, with its Refresh button.
    ListNotice* notice() const { return notice_; }

    // The running task of this page, or null.
    PageTask* task() const { return task_.get(); }
    // Asks to stop the task, when it is this page's.
    void Cancel();
    // One second of the running task: the figures, and the end of its transfer.
    void Tick();

protected:
    // The devices the person chose on the page (the list's selected row),
    // and the same chosen again.
    virtual std::vector<std::string> ChosenDevices() const;
    virtual void ChooseDevices(const std::vector<std::string>& devices);

    // Keeps `volumes` as the page's list and shows them in the partition
    // list, no row selected, with the notice NoticeText() gives.
    void SetVolumes(std::vector<VolumeEntry> volumes);
    // What the list says over its empty room: by default, when no volume
    // was found, the disks found instead and what to do; "" for nothing.
    virtual QString NoticeText() const;
    // NoticeText() shown again (another language, other choices).
    void ShowNotice();
    // True when a fresh inventory still holds the `chosen` devices as the
    // page's list does (ChoicesStillHold); otherwise says so and fills the
    // page from it.
    bool InventoryUnchanged(const std::vector<std::string>& chosen);
    // The entry of the page's list on `device`, or null.
    const VolumeEntry* FindDevice(const std::string& device) const;
    // A notice (OK) or a question (OK/Cancel, true only for OK).
    void Notice(const QString& text) const;
    bool Ask(const QString& text) const;

    // Runs `operation` for this page on a worker thread: the tick starts,
    // the phase is set, the inputs go off and the cancel button on.
    // `repairsBoot`: the operation ends with the boot repair of a Windows.
    // `shape`: which step is the transfer the figures show.
    void RunOperation(std::unique_ptr<ops::Operation> operation, TaskPhase phase, bool repairsBoot = false,
                      TransferShape shape = {});
    // The same for an operation that a refusal of its source may let go on
    // as --force does: `make(false)` runs first; when it refuses a source
    // Windows left hibernated, the person is told how to end that and may
    // go on anyway with `make(true)`, or leave it.
    using ForceableOperation = std::function<std::unique_ptr<ops::Operation>(bool force)>;
    void RunForceable(ForceableOperation make, TaskPhase phase, bool repairsBoot = false, TransferShape shape = {});
    // Whether the task running, or last run, repairs the boot.
    bool RepairsBoot() const { return repairsBoot_; }

    // Runs after each second's figures of a running transfer are shown.
    virtual void FiguresShown(const PageTask& task) { (void)task; }

    // What the page does when the whole operation has ended (the task is
    // still there to be read; it goes afterwards).
    virtual void OperationEnded(const PageTask& task) = 0;

    // The end of a task that did not succeed: a refusal before anything was
    // written as a notice naming the reason; a failed or stopped transfer
    // as the failure dialog (the display reset, the page usable again on
    // the next turn of the loop); a copy whose disk check or boot repair
    // failed as the failure dialog, with the boot repair's code in the text.
    void ShowFailureOf(const PageTask& task);

    QWidget* window() const { return root_->window(); }

private:
    // After a finished transfer, pages that check the disk wait for the
    // check, then for the boot repair when there is one.
    void TransferFinished();
    void DiskCheckEnded(bool ok);

    QWidget* root_;
    QTableView* list_;
    bool checksDisk_;  // the page's operations check the disk after the transfer
    bool repairsBoot_ = false;
    ProgressDisplay progress_;
    std::vector<VolumeEntry> volumes_;
    std::unique_ptr<PageTask> task_;
    std::function<void()> volumesChanged_;
    std::function<void()> refreshAsked_;
    ListNotice* notice_;
    std::vector<ops::DiskFinding> disksFound_;  // when the list is empty: the disks surveyed
    QPointer<SMessageBoxEx> stopQuestion_;  // the stop question while it is asked
    ForceableOperation forceable_;  // the last run's maker, when it may be forced
    TaskPhase forceablePhase_ = kNoTask;
    TransferShape forceableShape_;
};

}  // namespace tav::ui
