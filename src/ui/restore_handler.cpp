/*
 * Runs the restore page, which works in two modes chosen from the image path. A partition image is
 * restored onto a volume picked from the volume list. A disk image shows its partitions, a
 * destination disk chooser and a plan view that the planner fills from a dry run keyed by image
 * and disk. The page can also open an image for browsing in a background PageTask that mounts it
 * into a temporary folder, then hand the folder to the desktop. Restores run through
 * TaskPage::RunOperation. A disk restore's worker asks its questions through AskFromWorker, and
 * its shared state feeds the per-partition texts and the end.
 */
#include "ui/restore_handler.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "log/logger.h"
#include "ops/browse_image.h"
#include "ops/disk_plan.h"
#include "ops/disk_restore_operation.h"
#include "ops/restore_operation.h"
#include "platform/disks.h"
#include "ui/copy_handler.h"
#include "ui/disk_plan_task.h"
#include "ui/find_child.h"
#include "ui/image_file_dialog.h"
#include "ui/partition_list_model.h"
#include "ui/share_dialog.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

// Object names of this page's progress controls, in the order ProgressControls expects them.
const ProgressControls kRestoreProgress = {"prog_restore",
                                           "prog_text_restore",
                                           "text_total_size_restore",
                                           "text_had_used_time_restore",
                                           "text_had_copyed_size_restore",
                                           "text_leave_time_restore"};

// The device an item of the disk list stands for.
constexpr int kDeviceRole = Qt::UserRole + 1;

// True when `path` lies inside the file system mounted from `device`.
bool LiesOn(const QString& path, const std::string& device) {
    // An empty mount point means the device is not mounted, so no path can lie on it.
    const QString mountPoint = QString::fromStdString(platform::MountPointOf(device));
    if (mountPoint.isEmpty()) return false;
    // canonicalFilePath resolves links and is empty for a path that does not exist.
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString top = QFileInfo(mountPoint).canonicalFilePath();
    // The trailing slash keeps "/mnt/a" from claiming "/mnt/ab/x". A mount point of "/" holds
    // every path.
    return !file.isEmpty() && !top.isEmpty() && (top == QLatin1String("/") || file.startsWith(top + QLatin1Char('/')));
}

QString AbsolutePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// A partition of a disk image as its chooser names it: number, label (or
// kind), file system and size.
QString PartitionText(const ops::DiskCopyState& image, int number) {
    for (std::size_t i = 0; i < image.sourceLayout.partitions.size(); ++i) {
        const DiskPartition& p = image.sourceLayout.partitions[i];
        if (p.number != number) continue;
        // Facts are matched by the partition's index in the layout and may be fewer than the
        // partitions.
        const ops::PartitionFacts* f = i < image.sourceFacts.size() ? &image.sourceFacts[i] : nullptr;
        const QString name = f != nullptr && !f->label.empty()
                                 ? QString::fromStdString(f->label)
                                 : QString::fromStdString(ops::PartitionTypeName(image.sourceLayout, p));
        const QString fileSystem = f != nullptr && !f->fileSystem.empty() ? QString::fromStdString(f->fileSystem)
                                                                          : QStringLiteral("-");
        return QStringLiteral("%1  %2  (%3, %4)")
            .arg(number)
            .arg(name, fileSystem, CPartitionListViewAdapter::SizeText(p.Bytes()));
    }
    // A number with no partition in the layout is shown bare.
    return QString::number(number);
}

}  // namespace

// Timer ids: 2 ticks, 6 for the disk check, 4 for the boot fix. The last argument asks for "42 %"
// texts.
CRestoreHandler::CRestoreHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_restore"), "disk_list_view_restore", kRestoreProgress,
               ProgressTimerIds{2, 6, 4}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_restore_path")),
      system_(FindChildByName<QCheckBox>(root(), "check_system_restore")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_restore_file")),
      share_(FindChildByName<QPushButton>(root(), "btn_share_restore_file")),
      browse_(FindChildByName<QPushButton>(root(), "btn_browse_restore_file")),
      labelPartition_(FindChildByName<QLabel>(root(), "label_partition_restore")),
      partition_(FindChildByName<QComboBox>(root(), "cbx_partition_restore")),
      labelVolumes_(FindChildByName<QLabel>(root(), "label_volumes_restore")),
      plan_(FindChildByName<DiskPlanView>(root(), "disk_plan_view_restore")),
      labelDestination_(FindChildByName<QLabel>(root(), "label_destination_restore")),
      destination_(FindChildByName<QComboBox>(root(), "cbx_destination_restore")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_restore")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_restore")),
      planner_(
          plan_,
          [this](const std::string&, const ops::DiskCopyState& state, const QString& refusal) {
              // Each plan result is shown with the image's file name and any refusal text.
              plan_->ShowState(state, ImageName(), refusal);
          },
          [this] {
              // The disk is free again: the restore may start.
              if (CurrentTaskPhase() == kNoTask && !task()) start_->setEnabled(path_->isEnabled());
          }) {
    // The connections come before Fill, so the first filling already works through them.
    plan_->SetPurpose(DiskPlanView::Purpose::kRestore);
    connect(choose_, &QPushButton::clicked, this, &CRestoreHandler::ChooseImage);
    connect(share_, &QPushButton::clicked, this, &CRestoreHandler::ChooseOnShare);
    connect(browse_, &QPushButton::clicked, this, &CRestoreHandler::Browse);
    connect(start_, &QPushButton::clicked, this, &CRestoreHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &CRestoreHandler::CancelClicked);
    // A path typed in is looked at once the person leaves the box.
    connect(path_, &QLineEdit::editingFinished, this, &CRestoreHandler::LookAtImage);
    // Each new destination starts a fresh plan.
    connect(destination_, &QComboBox::currentIndexChanged, this, &CRestoreHandler::PlanChosenDisk);
    Fill(entries);
}

CRestoreHandler::~CRestoreHandler() {
    // An image still being opened stops at its next look (it only reads);
    // were it shown meanwhile, it is taken away.
    if (browseTask_) {
        browseTask_->RequestStop();
        browseTask_.reset();
        std::string error;
        ops::EndBrowse(browsing_.toStdString(), true, &error);  // refused when nothing was shown
        // rmdir removes only an empty folder, so a shown image's files are never deleted here.
        QDir().rmdir(browsing_);
    }
    // Also takes away an image shown by an earlier browse.
    EndBrowsing();
}

void CRestoreHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    // A refreshed volume list may mean changed disks, so disk mode lists them again.
    if (diskMode_) FillDiskDestinations();
    EnablePage(true);
}

void CRestoreHandler::EnablePage(bool enable) {
    // An image being opened to browse keeps the page busy (a refresh meanwhile too).
    enable = enable && !browseTask_;
    path_->setEnabled(enable);
    choose_->setEnabled(enable);
    share_->setEnabled(enable);
    browse_->setEnabled(enable);
    system_->setEnabled(enable);
    partition_->setEnabled(enable);
    destination_->setEnabled(enable);
    // A plan being worked out holds the destination: the restore waits for it.
    start_->setEnabled(enable && !planner_.Running());
    // Cancel is usable exactly while the page is held.
    cancel_->setEnabled(!enable);
}

void CRestoreHandler::OnNotification(const EventThread& event) {
    // Planner events come first. A task ending whose sender is the browse button belongs to the
    // browse, and every other event goes to the page task.
    if (planner_.OnNotification(event)) return;
    if (event.kind() == PageTask::kOperationEnded && browseTask_ && event.sender() == browse_) return BrowseEnded();
    TaskPage::OnNotification(event);
}

void CRestoreHandler::CancelClicked() {
    // With no browse running, Cancel goes to the page task.
    if (!browseTask_) return Cancel();
    // Nothing is written: no question, the opening stops at its next look.
    browseTask_->RequestStop();
    cancel_->setEnabled(false);
    progress().ShowText(Tr("browseStopping"));
}

void CRestoreHandler::Retranslate() {
    TaskPage::Retranslate();
    plan_->Retranslate();
}

void CRestoreHandler::ChooseImage() {
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kOpen, path_->text());
    // An empty result means the dialog was cancelled, and the path is left as it was.
    if (!chosen.isEmpty()) SetImage(chosen);
}

void CRestoreHandler::ChooseOnShare() {
    const QString folder = MountShareAsked(window());
    // An empty folder means no share was mounted.
    if (folder.isEmpty()) return;
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kOpen, folder + QLatin1Char('/'));
    if (!chosen.isEmpty()) SetImage(chosen);
}

void CRestoreHandler::SetImage(const QString& path) {
    path_->setText(path);
    // Cleared first, so an unreadable header leaves the box unchecked.
    system_->setChecked(false);
    ops::ImageHeaderFacts header;
    if (ops::ReadImageHeader(path.toStdString(), &header) && header.systemFlag != 0) system_->setChecked(true);
    LookAtImage();
}

void CRestoreHandler::LookAtImage() {
    const QString path = path_->text().trimmed();
    // The same trimmed path is looked at only once. Repeated editingFinished signals, and calls
    // from Browse and Start, then cost nothing.
    if (path == lookedAt_) return;
    lookedAt_ = path;
    image_.reset();
    partition_->clear();
    const std::string file = AbsolutePath(path).toStdString();
    // Paths under 4 characters never count as disk images. If a disk image cannot be read, disk
    // mode stays on with no image and an empty partition list.
    diskMode_ = path.size() >= 4 && ops::IsDiskImagePath(file);
    if (diskMode_) {
        ops::DiskImageContents contents;
        std::string error;
        if (ops::ReadDiskImageContents(file, &contents, &error)) {
            image_ = std::make_shared<ops::DiskCopyState>();
            image_->sourceLayout = contents.layout;
            image_->sourceBytes = contents.diskBytes;
            image_->sourceFacts = contents.facts;
            // Each partition kept as a section of its own can be browsed.
            for (int number : contents.sections) partition_->addItem(PartitionText(*image_, number), number);
        } else {
            Notice(Tr("diskImageUnusable").arg(QString::fromStdString(error)));
        }
    }
    ShowMode();
}

void CRestoreHandler::ShowMode() {
    // Partition mode shows the volume list; disk mode shows the partition chooser, plan and
    // destination.
    labelVolumes_->setVisible(!diskMode_);
    list()->setVisible(!diskMode_);
    labelPartition_->setVisible(diskMode_);
    partition_->setVisible(diskMode_);
    plan_->setVisible(diskMode_);
    labelDestination_->setVisible(diskMode_);
    destination_->setVisible(diskMode_);
    if (diskMode_) return FillDiskDestinations();
    // Leaving disk mode drops any plan, so an old one cannot be used later.
    planner_.Forget();
    plan_->Clear();
}

void CRestoreHandler::FillDiskDestinations() {
    // Refilled from a fresh listing each time. StartDiskRestore compares against this list.
    disks_.clear();
    // Never the disk the running system lies on.
    for (ops::DiskChoice& d : ops::ListWholeDisks())
        if (!d.holdsSystem) disks_.push_back(std::move(d));
    {
        // Signals are blocked so clearing and refilling cannot start a plan for each step. One
        // PlanChosenDisk call follows.
        const QSignalBlocker quiet(destination_);
        const QString chosen = destination_->currentData(kDeviceRole).toString();
        destination_->clear();
        for (const ops::DiskChoice& d : disks_) {
            destination_->addItem(DiskChoiceText(d), QString::fromStdString(d.devicePath));
            destination_->setItemData(destination_->count() - 1, QString::fromStdString(d.devicePath), kDeviceRole);
        }
        // The earlier choice is found again by device. If it is gone, findData gives -1 and
        // nothing is chosen.
        destination_->setCurrentIndex(chosen.isEmpty() ? -1 : destination_->findData(chosen, kDeviceRole));
    }
    PlanChosenDisk();
}

QString CRestoreHandler::ImageName() const { return QFileInfo(lookedAt_).fileName(); }

void CRestoreHandler::PlanChosenDisk() {
    const std::string destination = destination_->currentData(kDeviceRole).toString().toStdString();
    // Without a chosen disk there is nothing to plan.
    if (!diskMode_ || destination.empty()) {
        planner_.Forget();
        // The disk kept in the image, until a destination is chosen.
        if (diskMode_ && image_) plan_->ShowDisk(*image_, ImageName());
        else plan_->Clear();
        return;
    }
    const std::string image = AbsolutePath(lookedAt_).toStdString();
    // The key joins the image's absolute path and the device with a newline. StartDiskRestore
    // builds the same key to fetch the finished plan. The dry run only works out the plan.
    planner_.Run(image + '\n' + destination, [image, destination](std::shared_ptr<ops::DiskCopyState> state) {
        ops::DiskRestoreRequest request;
        request.image = image;
        request.destination = destination;
        request.dryRun = true;
        return ops::MakeDiskRestore(request, std::move(state));
    });
    // Start stays off until the planner's done callback enables it again.
    start_->setEnabled(false);
}

void CRestoreHandler::Browse() {
    const QString path = path_->text().trimmed();
    // Disk images are browsed per partition: the path gets ":" and the partition's number.
    if (path.size() < 4) return Notice(Tr("selectBackupPath"));
    LookAtImage();
    if (!diskMode_) return BrowseImagePath(AbsolutePath(path));
    // A partition of a disk image opens as an image of its own.
    if (partition_->currentIndex() < 0) return Notice(Tr("chooseImagePartition"));
    BrowseImagePath(AbsolutePath(path) + QLatin1Char(':') + QString::number(partition_->currentData().toInt()));
}

void CRestoreHandler::BrowseImagePath(const QString& image) {
    // One browse at a time, and none while a restore runs.
    if (browseTask_ || task()) return;
    EndBrowsing();
    // mkdtemp replaces the XXXXXX in place and makes the folder readable only by its owner. On
    // failure the notice shows the template.
    QByteArray folder = (QDir::tempPath() + QStringLiteral("/tavolin-browse-XXXXXX")).toLocal8Bit();
    if (::mkdtemp(folder.data()) == nullptr) return Notice(Tr("browseFailed").arg(QString::fromLocal8Bit(folder)));
    browsing_ = QString::fromLocal8Bit(folder);
    ops::BrowseRequest request;
    request.image = image.toStdString();
    request.folder = browsing_.toStdString();
    request.allUsers = false;  // its files are the desktop user's alone
    // A large image takes a while to judge: the window stays alive, the
    // bar shows the part walked, Cancel stops it.
    browseTask_ = std::make_unique<PageTask>(browse_, ops::MakeBrowse(request), TransferShape{"open"});
    EnablePage(false);
    progress().ShowReset();
    // Drawn once now, so the text shows before the first second passes.
    BrowseTick();
    progress().StartTicking(0, [this] { BrowseTick(); });
    browseTask_->Start();
}

void CRestoreHandler::BrowseTick() {
    if (!browseTask_) return;
    // After Cancel, the stopping text holds until the task ends.
    if (browseTask_->StopRequested()) return progress().ShowText(Tr("browseStopping"));
    const std::uint64_t total = browseTask_->TotalBytes();
    const std::uint64_t done = std::min(browseTask_->DoneBytes(), total);
    // Clamped done over total. 300 of 1200 gives 25.
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    progress().bar()->setValue(percent);
    progress().ShowText(Tr("browseOpening").arg(percent));
}

void CRestoreHandler::BrowseEnded() {
    // browseTask_ is moved out first, because EnablePage keeps the page held while it is set.
    const std::unique_ptr<PageTask> ended = std::move(browseTask_);
    const QString folder = std::exchange(browsing_, QString());
    progress().StopTicking();
    progress().ShowReset();
    EnablePage(true);
    if (ended->Result().Succeeded()) {
        // A successful mount becomes the browsed_ folder that EndBrowsing takes away later.
        browsed_ = folder;
        // Shown just as the person gave up on it: taken away again.
        if (ended->StopRequested()) return EndBrowsing();
        Log().Less("the image is shown at %s", folder.toLocal8Bit().constData());
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    // A failed or stopped browse leaves only its empty folder, which is removed here.
    QDir().rmdir(folder);
    if (ended->Result().outcome == ops::Outcome::kStopped) return;  // as the person asked
    Notice(Tr("browseFailed").arg(FailureReason(*ended)));
}

void CRestoreHandler::EndBrowsing() {
    // The path is forgotten either way; a failure is only logged.
    if (browsed_.isEmpty()) return;
    std::string error;
    // A file manager may still look into it: it goes once released.
    if (ops::EndBrowse(browsed_.toStdString(), true, &error))
        QDir().rmdir(browsed_);
    else
        Log().Less("the image shown at %s could not be taken away: %s", browsed_.toLocal8Bit().constData(),
                   error.c_str());
    browsed_.clear();
}

void CRestoreHandler::Start() {
    // The checks run in order, and each refusal returns before anything is written.
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("restoreThreadIsRunning"));
    const QString path = path_->text().trimmed();
    if (path.size() < 4) return Notice(Tr("selectBackupPath"));
    LookAtImage();
    if (diskMode_) return StartDiskRestore(path);
    ops::ImageHeaderFacts header;
    if (!ops::ReadImageHeader(path.toStdString(), &header)) return Notice(Tr("backupFileError"));
    const CPartitionListViewAdapter* list = adapter();
    const VolumeEntry selected = list ? list->SelectedEntry() : VolumeEntry{};
    // Ends here when InventoryUnchanged reports false for the selected device.
    if (!InventoryUnchanged({selected.devicePath})) return;
    if (selected.rootPath.empty()) return Notice(Tr("choosedestance"));
    // The image may not lie on the volume it would overwrite.
    if (LiesOn(path, selected.devicePath)) return Notice(Tr("backupFileInSelectPath"));
    const VolumeEntry* d = FindDevice(selected.devicePath);
    if (d == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry destination = *d;
    if (destination.systemMark) return Notice(Tr("destIsRunningSystem").arg(VolumeName(destination)));
    // After a "yes", the restore goes on as data only, with the system box cleared.
    if (CannotStartFrom(destination)) {
        if (!Ask(Tr("cannotAsSystem"))) return;
        system_->setChecked(false);
    }
    bool makeEsp = false;
    // On GPT with gptFatMark not 1, a system restore asks before splitting off an EFI system
    // partition.
    if (system_->isChecked() && destination.partitionStyle == kStyleGpt && destination.gptFatMark != 1) {
        // The EFI system partition is split off the destination by the
        // restore itself, after its checks and before it formats.
        if (!Ask(Tr("GPTsplitFAT"))) return;
        makeEsp = true;
    }
    // Whether the image's data fits is worked out exactly by the restore
    // before it writes anything (a refusal names what it needs).
    if (!Ask(Tr("confirmRestorePartition").arg(VolumeName(destination)) + QLatin1Char('\n') +
             Tr("noticeFormatDisk").arg(VolumeName(destination))))
        return;

    ops::RestoreRequest request;
    request.image = AbsolutePath(path).toStdString();
    request.destination = destination.devicePath;
    request.bootFix = system_->isChecked();
    request.makeEsp = makeEsp;
    request.formatAgainOnFailure = true;
    Log().Less("Start restore!");
    // Tells OperationEnded and FiguresShown this is a partition restore.
    diskTask_ = false;
    RunOperation(ops::MakeRestore(request), kRestoreRunning, request.bootFix);
}

void CRestoreHandler::StartDiskRestore(const QString& path) {
    // Returns quietly while a plan is being worked out; Start is off meanwhile.
    if (planner_.Running()) return;  // the start waits for the plan (its button is off meanwhile)
    const std::string destination = destination_->currentData(kDeviceRole).toString().toStdString();
    if (destination.empty()) return Notice(Tr("chooseDestinationDisk"));
    // The disk as it was offered: the same device of the same size, not the system's.
    const std::vector<ops::DiskChoice> fresh = ops::ListWholeDisks();
    const auto find = [&destination](const std::vector<ops::DiskChoice>& list) -> const ops::DiskChoice* {
        for (const ops::DiskChoice& d : list)
            if (d.devicePath == destination) return &d;
        return nullptr;
    };
    const ops::DiskChoice* before = find(disks_);
    const ops::DiskChoice* now = find(fresh);
    // A disk that vanished, changed size or now holds the system refuses the start and refreshes
    // the list.
    if (before == nullptr || now == nullptr || before->bytes != now->bytes || now->holdsSystem) {
        Notice(Tr("partitionInfoHaveChanged"));
        return FillDiskDestinations();
    }

    ops::DiskRestoreRequest request;
    request.image = AbsolutePath(path).toStdString();
    request.destination = destination;
    // What the plan expects to move: the figures' whole until the parts say more.
    std::uint64_t planned = 0;
    // Without a successful plan for this key, planned stays 0.
    if (const ops::DiskCopyState* plan = planner_.Succeeded(request.image + '\n' + destination))
        for (const ops::PlannedPartition& r : plan->plan.rows)
            planned += r.carry == ops::Carry::kZeros      ? 0
                       : r.carry == ops::Carry::kNtfsCopy ? r.facts.usedBytes
                                                          : r.source.Bytes();
    request.confirm = [this](const std::string& question) { return AskFromWorker(question); };
    // A fresh state, shared with the operation, so FiguresShown reads the rows it works on.
    restoreState_ = std::make_shared<ops::DiskCopyState>();
    // Reset so only an answer in this run counts as declined.
    declined_ = false;
    diskTask_ = true;
    Log().Less("Start disk restore: %s onto %s", request.image.c_str(), destination.c_str());
    RunOperation(ops::MakeDiskRestore(request, restoreState_), kRestoreRunning, false,
                 TransferShape{"partitions", true, planned});
}

bool CRestoreHandler::AskFromWorker(const std::string& question) {
    bool answer = false;
    // The worker waits for the answer; the UI thread never waits for the
    // worker while a task runs.
    QMetaObject::invokeMethod(
        this,
        [this, &question, &answer] {
            // The lambda may take locals by reference, because the worker stays blocked until it
            // returns. Called on the handler's own thread, a blocking queued call deadlocks, so
            // only workers may call this.
            answer = Ask(Tr("confirmDiskRestore")
                             .arg(AbsolutePath(lookedAt_), destination_->currentData(kDeviceRole).toString()) +
                         QStringLiteral("\n\n") + QString::fromStdString(question));
            declined_ = !answer;
        },
        Qt::BlockingQueuedConnection);
    return answer;
}

void CRestoreHandler::FiguresShown(const PageTask& task) {
    if (!diskTask_ || !restoreState_) return;
    const int index = task.PartIndex();
    const std::vector<ops::PlannedPartition>& rows = restoreState_->plan.rows;
    // Only an index that lies among the plan's rows gets a part text.
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    // The text names the destination partition's number and the part's place among all rows.
    progress().ShowText(DiskPartProgress(task, rows[index].dest.number, index, rows.size()));
}

void CRestoreHandler::OperationEnded(const PageTask& task) {
    if (diskTask_) {
        const ops::StepReport* failed = task.FailedStep();
        // A "no" ends the restore at its question step. That outcome gets no failure dialog.
        if (declined_ && failed && failed->step == "question") {
            // The person said no: nothing was written, nothing more to say.
            progress().ShowReset();
            return EnablePage(true);
        }
        if (!task.Result().Succeeded()) return ShowFailureOf(task);
        progress().ShowText(Tr("diskRestoreSuccess"));
        EnablePage(true);
        return ShowSuccess(window());
    }
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    EnablePage(true);
    // Only a restore for which RepairsBoot() reports true ends with a dialog.
    if (!RepairsBoot()) {
        // A restore of data ends with its text, no dialog.
        progress().ShowText(Tr("restoreSuccess"));
        return;
    }
    progress().ShowText(Tr("RestorePartitionSuccess"));
    ShowSuccess(window());
}

}  // namespace tav::ui
