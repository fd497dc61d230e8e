/*
 * Runs the Copy page in two modes, chosen by radio button: one volume onto another, or one whole
 * disk onto another. In volume mode the lists come from the page's inventory, with unusable
 * sources shown greyed and given a reason. In disk mode the disks are listed afresh, and each
 * complete choice starts a dry-run copy whose plan is pictured, one plan task at a time beside the
 * page's own task. Start checks the choices, asks for a key and confirmation, then hands a copy
 * factory to RunForceable; the ending is reported by the mode recorded in diskTask_.
 */
#include "ui/copy_handler.h"

#include <QMetaObject>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <algorithm>

#include "log/logger.h"
#include "ui/bitlocker_key_dialog.h"
#include "ops/copy_operation.h"
#include "ops/volume_listing.h"
#include "ui/disk_plan_task.h"
#include "ui/find_child.h"
#include "ui/partition_list_model.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

// Object names of the page's progress widgets, handed to the TaskPage base.
const ProgressControls kCopyProgress = {"prog_copy",
                                        "prog_text_copy",
                                        "text_total_size_copy",
                                        "text_had_used_time_copy",
                                        "text_had_copyed_size_copy",
                                        "text_leave_time_copy"};

// The device an item of the choice lists stands for.
constexpr int kDeviceRole = Qt::UserRole + 1;

// The file system a volume holds, as the reasons name it.
QString FileSystemShown(const VolumeEntry& e) {
    // A volume with no file system name shows the translated no-file-system text instead of an
    // empty name.
    return e.fileSystemName.empty() ? Tr("noFileSystem") : QString::fromStdString(e.fileSystemName);
}

// The item at `index` stays in the list, greyed and not choosable (by the
// mouse, the keys or the wheel), with `why` as its tool tip.
void OfferNot(QComboBox* box, int index, const QString& why) {
    // Disabling works through the standard item model a combo box uses by default; with another
    // model only the tool tip and accessible description are set, and the item stays choosable.
    if (auto* model = qobject_cast<QStandardItemModel*>(box->model()))
        if (QStandardItem* item = model->item(index))
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    box->setItemData(index, why, Qt::ToolTipRole);
    box->setItemData(index, why, Qt::AccessibleDescriptionRole);
}

}  // namespace

// The root path, then the device path in parentheses when there is one, then a locked or unlocked
// mark for BitLocker volumes only.
QString VolumeChoiceText(const VolumeEntry& e) {
    const QString root = QString::fromStdString(e.rootPath);
    // A BitLocker volume says so, and whether it is locked.
    const QString bitLocker = e.bitLocker == BitLockerLock::kLocked     ? QStringLiteral("  ") + Tr("bitlockerLocked")
                              : e.bitLocker == BitLockerLock::kUnlocked ? QStringLiteral("  ") + Tr("bitlockerUnlocked")
                                                                        : QString();
    if (e.devicePath.empty()) return root + bitLocker;
    return QStringLiteral("%1  (%2)").arg(root, QString::fromStdString(e.devicePath)) + bitLocker;
}

QString NotCopyableNote(const VolumeEntry& e) {
    return Tr("notCopyableNote").arg(FileSystemShown(e));
}

QString NotCopyableReason(const VolumeEntry& e) {
    return Tr("notCopyableReason").arg(FileSystemShown(e));
}

// The device path, the model when known, and the size as the partition list writes it.
QString DiskChoiceText(const ops::DiskChoice& d) {
    QString text = QString::fromStdString(d.devicePath);
    if (!d.model.empty()) text += QStringLiteral("  ") + QString::fromStdString(d.model);
    return text + QStringLiteral("  (%1)").arg(CPartitionListViewAdapter::SizeText(d.bytes));
}

CCopyHandler::CCopyHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_copy"), "disk_list_view_copy", kCopyProgress,
               ProgressTimerIds{1, 5, 3}, false),
      volumeMode_(FindChildByName<QRadioButton>(root(), "radio_volume_copy")),
      diskMode_(FindChildByName<QRadioButton>(root(), "radio_disk_copy")),
      labelVolumes_(FindChildByName<QLabel>(root(), "label_volumes_copy")),
      labelSource_(FindChildByName<QLabel>(root(), "label_source")),
      labelDestination_(FindChildByName<QLabel>(root(), "label_destination")),
      plan_(FindChildByName<DiskPlanView>(root(), "disk_plan_view_copy")),
      source_(FindChildByName<QComboBox>(root(), "cbx_source")),
      destination_(FindChildByName<QComboBox>(root(), "cbx_destination")),
      system_(FindChildByName<QCheckBox>(root(), "check_system")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_copy")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_copy")) {
    // Items drawn as views draw them, so that the style's greyed and
    // chosen items apply to the lists.
    for (QComboBox* box : {source_, destination_}) box->setItemDelegate(new QStyledItemDelegate(box));
    // The greyed items' notes widen the open list, not the page's layout.
    source_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    source_->setMinimumContentsLength(16);
    connect(source_, &QComboBox::currentIndexChanged, this, &CCopyHandler::SourceChanged);
    // Only disk mode needs a fresh plan when the destination changes.
    connect(destination_, &QComboBox::currentIndexChanged, this, [this] {
        if (DiskMode()) PlanChosenDisks();
    });
    connect(diskMode_, &QRadioButton::toggled, this, &CCopyHandler::ModeChanged);
    connect(start_, &QPushButton::clicked, this, &CCopyHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Fill(entries);
}

// A plan still being worked out is waited for (it only reads).
CCopyHandler::~CCopyHandler() = default;

bool CCopyHandler::DiskMode() const { return diskMode_->isChecked(); }

// The entries are stored first because both fill methods read volumes().
void CCopyHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    if (DiskMode()) FillDiskChoices();
    else FillVolumeChoices();
    EnablePage(true);
}

void CCopyHandler::FillVolumeChoices() {
    // Signals stay blocked while the lists are rebuilt, so clearing and adding do not run
    // SourceChanged on half-filled lists; it is called once at the end.
    const QSignalBlocker quiet(source_);
    const QSignalBlocker quietToo(destination_);
    source_->clear();
    destination_->clear();
    // The source starts on the system volume if it is copyable, else on the first copyable one,
    // else on none (-1). With A not copyable, B copyable and C the copyable system volume, C is
    // chosen; were C not copyable, B would be.
    int systemIndex = -1, firstCopyable = -1;
    for (const VolumeEntry& e : volumes()) {
        if (e.rootPath.empty()) continue;
        const QString root = QString::fromStdString(e.rootPath);
        const QString device = QString::fromStdString(e.devicePath);
        const int index = source_->count();
        // A volume the copy cannot carry is shown, greyed, with the reason:
        // the person sees it was found and what to do instead.
        const bool copyable = ops::CopyableVolume(e);
        // The root path goes in as the item's default data, which SourceRoot reads back; the
        // device goes under kDeviceRole for Start's lookups.
        source_->addItem(copyable ? VolumeChoiceText(e) : VolumeChoiceText(e) + QStringLiteral("  \u2014 ") + NotCopyableNote(e),
                         root);
        source_->setItemData(index, device, kDeviceRole);
        if (!copyable) {
            OfferNot(source_, index, NotCopyableReason(e));
        } else {
            if (firstCopyable < 0) firstCopyable = index;
            if (e.systemMark && systemIndex < 0) systemIndex = index;
        }
        // The running system's volume is never offered as a destination.
        if (!e.systemMark) {
            destination_->addItem(VolumeChoiceText(e), root);
            destination_->setItemData(destination_->count() - 1, device, kDeviceRole);
        }
    }
    source_->setCurrentIndex(systemIndex >= 0 ? systemIndex : firstCopyable);
    destination_->setCurrentIndex(-1);
    SourceChanged();
}

// The base notice wins, then one about locked volumes, then one for when no listed volume is
// copyable; the text is empty when none applies.
QString CCopyHandler::NoticeText() const {
    QString text = TaskPage::NoticeText();
    if (text.isEmpty()) text = LockedVolumesText(volumes());
    if (text.isEmpty() && std::none_of(volumes().begin(), volumes().end(), ops::CopyableVolume))
        text = Tr("noCopyableVolume");
    return text;
}

// The labels return to the volume texts first, and ShowModeTexts overrides them for disk mode, so
// one method sets the disk texts both here and in Retranslate.
void CCopyHandler::ModeChanged() {
    const bool disks = DiskMode();
    labelVolumes_->setVisible(!disks);
    list()->setVisible(!disks);
    plan_->setVisible(disks);
    if (!disks) {
        labelSource_->setText(Tr("labelSource"));
        labelDestination_->setText(Tr("labelDestination"));
    }
    ShowModeTexts();
    if (disks) FillDiskChoices();
    else FillVolumeChoices();
    EnablePage(true);
}

void CCopyHandler::ShowModeTexts() {
    // The layout's texts are the volume mode's.
    if (!DiskMode()) return;
    labelSource_->setText(Tr("labelSourceDisk"));
    labelDestination_->setText(Tr("labelDestinationDisk"));
}

void CCopyHandler::Retranslate() {
    TaskPage::Retranslate();
    ShowModeTexts();
    plan_->Retranslate();
}

// Disks are listed afresh on each call, not taken from the volume inventory. The source keeps the
// device chosen before if it is still listed; otherwise findData gives -1 and no disk is chosen.
void CCopyHandler::FillDiskChoices() {
    disks_ = ops::ListWholeDisks();
    {
        const QSignalBlocker quiet(source_);
        const QString chosen = source_->currentData(kDeviceRole).toString();
        source_->clear();
        for (const ops::DiskChoice& d : disks_) {
            source_->addItem(DiskChoiceText(d), QString::fromStdString(d.devicePath));
            source_->setItemData(source_->count() - 1, QString::fromStdString(d.devicePath), kDeviceRole);
        }
        source_->setCurrentIndex(chosen.isEmpty() ? -1 : source_->findData(chosen, kDeviceRole));
    }
    FillDiskDestinations();
}

// The current source is read before the list is rebuilt, and the previous destination is kept only
// if it is still offered. Only the destination is blocked, so its change does not replan midway;
// PlanChosenDisks runs once at the end.
void CCopyHandler::FillDiskDestinations() {
    const QString chosen = destination_->currentData(kDeviceRole).toString();
    const std::string source = source_->currentData(kDeviceRole).toString().toStdString();
    {
        const QSignalBlocker quiet(destination_);
        destination_->clear();
        // Neither the source itself nor the disk the running system lies on.
        for (const ops::DiskChoice& d : disks_) {
            if (d.devicePath == source || d.holdsSystem) continue;
            destination_->addItem(DiskChoiceText(d), QString::fromStdString(d.devicePath));
            destination_->setItemData(destination_->count() - 1, QString::fromStdString(d.devicePath), kDeviceRole);
        }
        destination_->setCurrentIndex(chosen.isEmpty() ? -1 : destination_->findData(chosen, kDeviceRole));
    }
    PlanChosenDisks();
}

void CCopyHandler::EnablePage(bool enable) {
    volumeMode_->setEnabled(enable);
    diskMode_->setEnabled(enable);
    source_->setEnabled(enable);
    destination_->setEnabled(enable);
    system_->setEnabled(enable);
    // A plan being worked out holds both disks: the copy waits for it.
    start_->setEnabled(enable && !planTask_);
    // Cancel is enabled exactly when the rest is not.
    cancel_->setEnabled(!enable);
}

// At most one plan runs: a request during one only sets planAgain_, and PlanEnded decides whether
// to plan again. Volume mode, or an incomplete or equal pair, clears the picture instead. The
// planned devices are remembered so PlanEnded and StartDiskCopy can tell whether the plan still
// fits the choices.
void CCopyHandler::PlanChosenDisks() {
    if (planTask_) {
        planAgain_ = true;
        return;
    }
    const std::string source = source_->currentData(kDeviceRole).toString().toStdString();
    const std::string destination = destination_->currentData(kDeviceRole).toString().toStdString();
    if (!DiskMode() || source.empty() || destination.empty() || source == destination) {
        plan_->Clear();
        return;
    }
    ops::DiskCopyRequest request;
    request.source = source;
    request.destination = destination;
    request.dryRun = true;
    // The dry run's state is made fresh each time; the picture and StartDiskCopy's byte estimate
    // read it.
    planState_ = std::make_shared<ops::DiskCopyState>();
    plannedSource_ = source;
    plannedDestination_ = destination;
    plan_->ShowPlanning();
    // Its end is notified from the picture, not the page: the page's own
    // task is another.
    planTask_ = std::make_unique<PageTask>(plan_, ops::MakeDiskCopy(request, planState_));
    start_->setEnabled(false);
    planTask_->Start();
}

// Moving the task out leaves planTask_ empty so a new plan can start, while the ended task lives
// on until return for its result. Start comes back on only when no page task runs, and only as far
// as the lists are enabled. If the choices changed during the plan, its result is dropped and the
// new pair is planned; otherwise the result is shown, with the source's model added to its name.
void CCopyHandler::PlanEnded() {
    const std::unique_ptr<PageTask> ended = std::move(planTask_);
    if (CurrentTaskPhase() == kNoTask && !task()) start_->setEnabled(source_->isEnabled());
    if (planAgain_) {
        planAgain_ = false;
        const std::string source = source_->currentData(kDeviceRole).toString().toStdString();
        const std::string destination = destination_->currentData(kDeviceRole).toString().toStdString();
        if (source != plannedSource_ || destination != plannedDestination_ || !DiskMode()) return PlanChosenDisks();
    }
    QString sourceName = QString::fromStdString(plannedSource_);
    for (const ops::DiskChoice& d : disks_)
        if (d.devicePath == plannedSource_ && !d.model.empty()) sourceName += QStringLiteral("  ") + QString::fromStdString(d.model);
    plan_->ShowState(*planState_, sourceName, ended->Result().Succeeded() ? QString() : FailureReason(*ended));
}

void CCopyHandler::OnNotification(const EventThread& event) {
    // Only the end of a plan, sent from the picture while a plan task exists, is taken here;
    // everything else, the page task's ends included, goes to the base.
    if (event.kind() == PageTask::kOperationEnded && planTask_ && event.sender() == plan_) return PlanEnded();
    TaskPage::OnNotification(event);
}

std::vector<std::string> CCopyHandler::ChosenDevices() const {
    return {source_->currentData(kDeviceRole).toString().toStdString(),
            destination_->currentData(kDeviceRole).toString().toStdString()};
}

// Expects exactly the source and destination devices, in that order. Each list changes only when
// its device is non-empty and offered, so a vanished device leaves the current choice.
void CCopyHandler::ChooseDevices(const std::vector<std::string>& devices) {
    if (devices.size() != 2) return;
    for (auto [box, device] : {std::pair{source_, devices[0]}, std::pair{destination_, devices[1]}}) {
        const int index = device.empty() ? -1 : box->findData(QString::fromStdString(device), kDeviceRole);
        if (index >= 0) box->setCurrentIndex(index);
    }
}

QString CCopyHandler::SourceRoot() const { return source_->currentData().toString(); }

QString CCopyHandler::DestinationRoot() const { return destination_->currentData().toString(); }

// In disk mode a new source rebuilds the destinations, which exclude it. In volume mode the system
// box follows the chosen volume's system mark and is cleared when no volume has that root.
void CCopyHandler::SourceChanged() {
    if (DiskMode()) return FillDiskDestinations();
    system_->setChecked(false);
    const std::string root = SourceRoot().toStdString();
    for (const VolumeEntry& e : volumes()) {
        if (e.rootPath == root) {
            system_->setChecked(e.systemMark != 0);
            break;
        }
    }
}

// Order of checks: a task running, then empty or equal choices, an unchanged inventory and a
// copyable source. A system copy is refused onto the running system's disk, and onto GPT when
// IsWindows7Client holds. A GPT destination without the FAT mark asks first, and the EFI partition
// is then split off. Only after all this come the key, the confirmation and the copy.
void CCopyHandler::Start() {
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("copyThreadIsRunning"));
    if (DiskMode()) return StartDiskCopy();
    const QString sourceRoot = SourceRoot();
    if (sourceRoot.isEmpty()) return Notice(Tr("choosesource"));
    const QString destinationRoot = DestinationRoot();
    if (destinationRoot.isEmpty()) return Notice(Tr("choosedestance"));
    if (sourceRoot == destinationRoot) return Notice(Tr("destEqualSour"));
    // The choices name devices: they are looked up by the device they were
    // made for, which a fresh inventory must still list the same way.
    const std::string sourceDevice = source_->currentData(kDeviceRole).toString().toStdString();
    const std::string destinationDevice = destination_->currentData(kDeviceRole).toString().toStdString();
    if (!InventoryUnchanged({sourceDevice, destinationDevice})) return;

    const VolumeEntry* s = FindDevice(sourceDevice);
    if (s != nullptr && !ops::CopyableVolume(*s)) return Notice(NotCopyableReason(*s));
    // The system box is set from the source itself, overriding what SourceChanged chose.
    system_->setChecked(s != nullptr && HoldsWindows(*s));
    const VolumeEntry* d = FindDevice(destinationDevice);
    if (d == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry destination = *d;
    if (CannotStartFrom(destination)) {
        if (!Ask(Tr("cannotAsSystem"))) return;
        system_->setChecked(false);  // goes on as a copy of data
    }
    bool makeEsp = false;
    // The loop stops at the first volume with a system mark; only that volume's disk number is
    // compared.
    if (system_->isChecked()) {
        for (const VolumeEntry& e : volumes()) {
            if (!e.systemMark) continue;
            if (e.diskNumber == destination.diskNumber) return Notice(Tr("copySysCanNotCurSysDisk"));
            break;
        }
        if (destination.partitionStyle == kStyleGpt && IsWindows7Client()) return Notice(Tr("win7x86CanNotGPT"));
        if (destination.partitionStyle == kStyleGpt && destination.gptFatMark != 1) {
            // The EFI system partition is split off the destination by the
            // copy itself, after its checks and before it formats.
            if (!Ask(Tr("GPTsplitFAT"))) return;
            makeEsp = true;
        }
    }
    // The source is looked up again and copied by value, so the request and the key check below
    // work on a copy rather than a pointer into the inventory.
    s = FindDevice(sourceDevice);
    if (s == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry source = *s;
    ops::CopyRequest request;
    // The check borrows source by reference; it is only called inside KeyOrRaw, while source is
    // alive.
    const auto check = [&source](const ops::SourceKey& k, std::string* why) {
        return UnlockCheck(source.devicePath, k, why);
    };
    if (!KeyOrRaw(window(), source, check, &request.key, &request.raw)) return;
    if (!Ask(Tr("confirmcopy").arg(VolumeName(source), VolumeName(destination)) + QLatin1Char('\n') +
             Tr("noticeFormatDisk").arg(VolumeName(destination)) + NotEncryptedLine(source, request.raw)))
        return;
    const bool bitLocker = source.bitLocker != BitLockerLock::kNotBitLocker;
    // A non-BitLocker source with zero bytes per cluster asks once more and goes on only if the
    // person agrees.
    if (source.bytesPerCluster == 0 && !bitLocker && !Ask(Tr("getpartitionerror"))) return;

    request.source = source.devicePath;
    request.destination = destination.devicePath;
    request.bootFix = system_->isChecked();
    request.makeEsp = makeEsp;
    request.formatAgainOnFailure = true;
    Log().Less("Start copy!");
    diskTask_ = false;
    // The factory receives the force flag and sets it in its own copy of the request, so each call
    // builds a copy with the force it was given.
    RunForceable(
        [request](bool force) mutable {
            request.force = force;
            return ops::MakeCopy(request);
        },
        kCopyRunning, request.bootFix);
}

// Returns silently while a plan runs. Each chosen disk must still be listed with the same size and
// the same system flag; any difference gives a notice and a refreshed list instead of a copy.
void CCopyHandler::StartDiskCopy() {
    if (planTask_) return;  // the start waits for the plan (its button is off meanwhile)
    const std::string source = source_->currentData(kDeviceRole).toString().toStdString();
    if (source.empty()) return Notice(Tr("chooseSourceDisk"));
    const std::string destination = destination_->currentData(kDeviceRole).toString().toStdString();
    if (destination.empty()) return Notice(Tr("chooseDestinationDisk"));
    if (source == destination) return Notice(Tr("destEqualSour"));
    // The disks as they were offered: the same devices of the same sizes.
    const std::vector<ops::DiskChoice> fresh = ops::ListWholeDisks();
    const auto find = [](const std::vector<ops::DiskChoice>& list, const std::string& device) -> const ops::DiskChoice* {
        for (const ops::DiskChoice& d : list)
            if (d.devicePath == device) return &d;
        return nullptr;
    };
    for (const std::string& device : {source, destination}) {
        const ops::DiskChoice* before = find(disks_, device);
        const ops::DiskChoice* now = find(fresh, device);
        if (before == nullptr || now == nullptr || before->bytes != now->bytes || before->holdsSystem != now->holdsSystem) {
            Notice(Tr("partitionInfoHaveChanged"));
            return FillDiskChoices();
        }
    }

    // What the plan expects to move: the figures' whole until the parts say more.
    std::uint64_t planned = 0;
    // The estimate needs a successful plan for this exact pair: zero-filled rows add nothing, NTFS
    // rows add their used bytes, and other rows their whole size. A 500 MiB partition copied
    // whole, a 100 GiB NTFS one with 40 GiB used and a zero-filled one give 500 MiB + 40 GiB; with
    // no fitting plan the estimate stays 0.
    if (planState_ && plannedSource_ == source && plannedDestination_ == destination && planState_->plan.ok)
        for (const ops::PlannedPartition& r : planState_->plan.rows)
            planned += r.carry == ops::Carry::kZeros      ? 0
                       : r.carry == ops::Carry::kNtfsCopy ? r.facts.usedBytes
                                                          : r.source.Bytes();

    ops::DiskCopyRequest request;
    request.source = source;
    request.destination = destination;
    // The worker's questions go to AskFromWorker, which shows them on the UI thread.
    request.confirm = [this](const std::string& question) { return AskFromWorker(question); };
    copyState_ = std::make_shared<ops::DiskCopyState>();
    // Both flags are set here so that OperationEnded can tell a refused question from a failure
    // and take the disk path.
    declined_ = false;
    diskTask_ = true;
    Log().Less("Start disk copy: %s onto %s", source.c_str(), destination.c_str());
    RunForceable(
        [request, state = copyState_](bool force) mutable {
            request.force = force;
            return ops::MakeDiskCopy(request, state);
        },
        kCopyRunning, false, TransferShape{"partitions", true, planned});
}

// A blocking queued call runs the question on this object's thread and holds the worker until it
// returns, so the references to question and answer stay valid. Called from that thread itself, it
// would deadlock. The question is framed with the chosen devices, and a no is remembered in
// declined_.
bool CCopyHandler::AskFromWorker(const std::string& question) {
    bool answer = false;
    // The worker waits for the answer; the UI thread never waits for the
    // worker while a task runs.
    QMetaObject::invokeMethod(
        this,
        [this, &question, &answer] {
            const QString source = source_->currentData(kDeviceRole).toString();
            const QString destination = destination_->currentData(kDeviceRole).toString();
            answer = Ask(Tr("confirmDiskCopy").arg(source, destination) + QStringLiteral("\n\n") +
                         QString::fromStdString(question));
            declined_ = !answer;
        },
        Qt::BlockingQueuedConnection);
    return answer;
}

// Shown only for a running disk copy. The part index must fall inside the plan's rows, and the
// text names the destination partition number, the index and the count.
void CCopyHandler::FiguresShown(const PageTask& task) {
    if (!diskTask_ || !copyState_) return;
    const int index = task.PartIndex();
    const std::vector<ops::PlannedPartition>& rows = copyState_->plan.rows;
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    progress().ShowText(DiskPartProgress(task, rows[index].dest.number, index, rows.size()));
}

// A disk copy whose question step failed after the person said no is not a failure: the progress
// is reset quietly. Otherwise a failure goes to ShowFailureOf, and a success shows its text,
// reopens the page and reports.
void CCopyHandler::OperationEnded(const PageTask& task) {
    if (diskTask_) {
        const ops::StepReport* failed = task.FailedStep();
        if (declined_ && failed && failed->step == "question") {
            // The person said no: nothing was written, nothing more to say.
            progress().ShowReset();
            return EnablePage(true);
        }
        if (!task.Result().Succeeded()) return ShowFailureOf(task);
        progress().ShowText(Tr("diskCopySuccess"));
        EnablePage(true);
        return ShowSuccess(window());
    }
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    // The text names a system copy when RepairsBoot is true, else a partition copy.
    progress().ShowText(Tr(RepairsBoot() ? TAV_KEY("copySystemSuccess") : TAV_KEY("copyPartitionSuccess")));
    EnablePage(true);
    ShowSuccess(window());
}

}  // namespace tav::ui
