/*
 * Drives the backup page. In volume mode one volume picked from the list is backed up with
 * ops::MakeBackup. In disk mode the whole disk picked in the combo box is first read by a dry-run
 * MakeDiskBackup through reader_, whose result is drawn in the DiskPlanView and later gives the
 * per-partition sizes the progress uses. Both starts check that the choice still matches the
 * system, ask for confirmation (and again before replacing an existing image), then hand the
 * request to RunForceable, which may run it again with force set. diskTask_ tells FiguresShown and
 * OperationEnded which kind of run is going.
 */
#include "ui/backup_handler.h"

#include <QFileInfo>

#include <algorithm>

#include "log/logger.h"
#include "ui/bitlocker_key_dialog.h"
#include "ops/backup_operation.h"
#include "ui/copy_handler.h"
#include "ui/disk_plan_task.h"
#include "ui/find_child.h"
#include "ui/image_file_dialog.h"
#include "ui/result_dialog.h"
#include "ui/share_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

// Object names of the page's progress widgets, looked up by the task page.
const ProgressControls kBackupProgress = {"prog_backup",
                                          "prog_text_backup",
                                          "text_total_size_backup",
                                          "text_had_used_time_backup",
                                          "text_had_copyed_size_backup",
                                          "text_leave_time_backup"};

constexpr const char* kImagePrefix = "Orbelane";

// The device an item of the disk list stands for.
constexpr int kDeviceRole = Qt::UserRole + 1;

}  // namespace

// The prefix, then the year as four digits and the month and day as two, zero-padded, then a dot
// and kImageSuffix: year 987, month 3, day 7 gives the prefix, then 09870307, then the suffix.
QString DefaultImageName(const QDate& day) {
    return QStringLiteral("%1%2%3%4.%5")
        .arg(QLatin1String(kImagePrefix))
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(kImageSuffix));
}

// The widgets are found by object name under page_backup. The reader's first callback draws a disk
// once it has been read; the second re-enables Start once no task runs.
CBackupHandler::CBackupHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_backup"), "disk_list_view_backup", kBackupProgress,
               ProgressTimerIds{0, -1, -1}, true),
      volumeMode_(FindChildByName<QRadioButton>(root(), "radio_volume_backup")),
      diskMode_(FindChildByName<QRadioButton>(root(), "radio_disk_backup")),
      labelVolumes_(FindChildByName<QLabel>(root(), "label_volumes_backup")),
      labelDisk_(FindChildByName<QLabel>(root(), "label_disk_backup")),
      disk_(FindChildByName<QComboBox>(root(), "cbx_disk_backup")),
      view_(FindChildByName<DiskPlanView>(root(), "disk_plan_view_backup")),
      path_(FindChildByName<QLineEdit>(root(), "edit_backup_path")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_backup_path")),
      share_(FindChildByName<QPushButton>(root(), "btn_share_backup_path")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_backup")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_backup")),
      reader_(
          view_,
          [this](const std::string& key, const ops::DiskCopyState& state, const QString& refusal) {
              QString name = QString::fromStdString(key);
              for (const ops::DiskChoice& d : disks_)
                  if (d.devicePath == key && !d.model.empty()) name += QStringLiteral("  ") + QString::fromStdString(d.model);
              view_->ShowDisk(state, name, refusal);
          },
          [this] {
              // The disk is free again: the backup may start.
              if (CurrentTaskPhase() == kNoTask && !task()) start_->setEnabled(path_->isEnabled());
          }) {
    view_->SetPurpose(DiskPlanView::Purpose::kBackup);
    connect(diskMode_, &QRadioButton::toggled, this, &CBackupHandler::ModeChanged);
    connect(disk_, &QComboBox::currentIndexChanged, this, &CBackupHandler::ReadChosenDisk);
    connect(choose_, &QPushButton::clicked, this, &CBackupHandler::ChoosePath);
    connect(share_, &QPushButton::clicked, this, &CBackupHandler::ChooseOnShare);
    connect(start_, &QPushButton::clicked, this, &CBackupHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Fill(entries);
}

// A disk still being read is waited for (it only reads).
CBackupHandler::~CBackupHandler() = default;

bool CBackupHandler::DiskMode() const { return diskMode_->isChecked(); }

// The first volume marked as the system's is selected, if there is one; with none the list stays
// unselected and Start asks for a source.
void CBackupHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    for (size_t i = 0; i < volumes().size(); ++i) {
        if (volumes()[i].systemMark) {
            list()->selectRow(static_cast<int>(i));
            break;
        }
    }
    if (DiskMode()) FillDisks();
    EnablePage(true);
}

void CBackupHandler::EnablePage(bool enable) {
    volumeMode_->setEnabled(enable);
    diskMode_->setEnabled(enable);
    disk_->setEnabled(enable);
    path_->setEnabled(enable);
    choose_->setEnabled(enable);
    share_->setEnabled(enable);
    // A disk being read for its picture is held: the backup waits for it.
    start_->setEnabled(enable && !reader_.Running());
    // Cancel is the reverse of the rest: it is on only while the page is disabled.
    cancel_->setEnabled(!enable);
}

void CBackupHandler::OnNotification(const EventThread& event) {
    // Notifications meant for the disk reader are handled by it; everything else goes to the task
    // page.
    if (reader_.OnNotification(event)) return;
    TaskPage::OnNotification(event);
}

void CBackupHandler::Retranslate() {
    TaskPage::Retranslate();
    view_->Retranslate();
}

QString CBackupHandler::NoticeText() const {
    const QString text = TaskPage::NoticeText();
    // A notice from the task page takes precedence; otherwise locked volumes in the list are
    // pointed out.
    return text.isEmpty() ? LockedVolumesText(volumes()) : text;
}

void CBackupHandler::ModeChanged() {
    const bool disks = DiskMode();
    labelVolumes_->setVisible(!disks);
    list()->setVisible(!disks);
    labelDisk_->setVisible(disks);
    disk_->setVisible(disks);
    view_->setVisible(disks);
    // Entering disk mode lists the disks again and reads the chosen one; leaving it drops any
    // reading and its picture.
    if (disks) {
        FillDisks();
    } else {
        reader_.Forget();
        view_->Clear();
    }
    EnablePage(true);
}

void CBackupHandler::FillDisks() {
    // disks_ keeps the list as offered; StartDiskBackup compares a fresh listing against it.
    disks_ = ops::ListWholeDisks();
    {
        // Signals are blocked while the combo box is rebuilt, so clearing and refilling do not
        // each start a reading; one ReadChosenDisk follows.
        const QSignalBlocker quiet(disk_);
        const QString chosen = ChosenDisk();
        disk_->clear();
        // The system's own disk too: backing it up only reads it.
        for (const ops::DiskChoice& d : disks_) {
            disk_->addItem(DiskChoiceText(d), QString::fromStdString(d.devicePath));
            disk_->setItemData(disk_->count() - 1, QString::fromStdString(d.devicePath), kDeviceRole);
        }
        // The device chosen before is chosen again when it is still listed; findData gives -1
        // otherwise, which leaves nothing chosen.
        disk_->setCurrentIndex(chosen.isEmpty() ? -1 : disk_->findData(chosen, kDeviceRole));
    }
    ReadChosenDisk();
}

QString CBackupHandler::ChosenDisk() const { return disk_->currentData(kDeviceRole).toString(); }

void CBackupHandler::ReadChosenDisk() {
    const std::string device = ChosenDisk().toStdString();
    // Volume mode or no disk chosen: any reading is dropped and the view cleared.
    if (!DiskMode() || device.empty()) {
        reader_.Forget();
        view_->Clear();
        return;
    }
    // The dry run only reads the disk. Start stays off until the reader's second callback reports
    // the disk free.
    reader_.Run(device, [device](std::shared_ptr<ops::DiskCopyState> state) {
        ops::DiskBackupRequest request;
        request.source = device;
        request.dryRun = true;
        return ops::MakeDiskBackup(request, std::move(state));
    });
    start_->setEnabled(false);
}

void CBackupHandler::ChooseOnShare() {
    const QString folder = MountShareAsked(window());
    // An empty folder means no share was mounted.
    if (folder.isEmpty()) return;
    // The save dialog opens in the mounted share with a dated default name.
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kSave, folder + QLatin1Char('/'),
                                           DefaultImageName(QDate::currentDate()));
    if (chosen.isEmpty()) return;
    path_->setText(chosen);
    replaceConfirmed_ = chosen;  // the dialog asked before replacing a file
}

void CBackupHandler::ChoosePath() {
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kSave, path_->text(),
                                           DefaultImageName(QDate::currentDate()));
    if (chosen.isEmpty()) return;
    path_->setText(chosen);
    replaceConfirmed_ = chosen;  // the dialog asked before replacing a file
}

void CBackupHandler::Start() {
    // Disk mode has its own checks and its own request.
    if (DiskMode()) return StartDiskBackup(path_->text().trimmed());
    // Only a row the person selected is backed up (not the first volume
    // without a letter when none is selected).
    const CPartitionListViewAdapter* list = adapter();
    const bool chosen = list != nullptr && list->SelectedIndex() >= 0;
    // InventoryUnchanged is given the selected volume's device, or an empty string when none is
    // selected; the start stops when it returns false.
    if (!InventoryUnchanged({chosen ? list->SelectedEntry().devicePath : std::string()})) return;
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("backupThreadIsRunning"));
    if (list == nullptr || list->SelectedIndex() < 0) return Notice(Tr("choosesource"));
    const VolumeEntry* s = FindDevice(list->SelectedEntry().devicePath);
    if (s == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry source = *s;
    const QString path = path_->text().trimmed();
    // A path of fewer than four characters counts as no path set.
    if (path.size() < 4) return Notice(Tr("setBackupPath"));
    // A volume without a root path is described by its size in MiB (totalBytes shifted right by
    // 20: 2147483648 bytes gives 2048); one with a root path is described by its name.
    const QString question = source.rootPath.empty()
                                 ? Tr("confirmBackupNull").arg(static_cast<quint32>(source.totalBytes >> 20)).arg(path)
                                 : Tr("confirmBackup").arg(VolumeName(source), path);
    ops::BackupRequest request;
    // A key the person gives is checked against the source device through UnlockCheck.
    const auto check = [&source](const ops::SourceKey& k, std::string* why) {
        return UnlockCheck(source.devicePath, k, why);
    };
    // False stops the start; true leaves either a key or the raw choice in the request.
    if (!KeyOrRaw(window(), source, check, &request.key, &request.raw)) return;
    if (!Ask(question + NotEncryptedLine(source, request.raw))) return;

    request.source = source.devicePath;
    request.image = QFileInfo(path).absoluteFilePath().toStdString();
    // An image already there is replaced only when the person said so.
    if (QFileInfo::exists(path) && replaceConfirmed_ != path && !Ask(Tr("confirmReplaceImage").arg(path))) return;
    // overwrite tells the operation that an image already exists at the path.
    request.overwrite = QFileInfo::exists(path);
    Log().Less("Start backup!");
    diskTask_ = false;
    // The request is copied into the closure; each run, forced or not, sets force on that copy.
    RunForceable(
        [request](bool force) mutable {
            request.force = force;
            return ops::MakeBackup(request);
        },
        kBackupRunning);
}

void CBackupHandler::StartDiskBackup(const QString& path) {
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("backupThreadIsRunning"));
    if (reader_.Running()) return;  // the start waits for the disk's reading (its button is off meanwhile)
    const std::string device = ChosenDisk().toStdString();
    if (device.empty()) return Notice(Tr("chooseSourceDisk"));
    if (path.size() < 4) return Notice(Tr("setBackupPath"));
    // The disk as it was offered: the same device of the same size.
    const std::vector<ops::DiskChoice> fresh = ops::ListWholeDisks();
    const auto find = [&device](const std::vector<ops::DiskChoice>& list) -> const ops::DiskChoice* {
        for (const ops::DiskChoice& d : list)
            if (d.devicePath == device) return &d;
        return nullptr;
    };
    const ops::DiskChoice* before = find(disks_);
    const ops::DiskChoice* now = find(fresh);
    // The disk is gone, newly listed or of another byte count: the person is told and the list is
    // filled again, which reads the disk again.
    if (before == nullptr || now == nullptr || before->bytes != now->bytes) {
        Notice(Tr("partitionInfoHaveChanged"));
        return FillDisks();
    }
    if (!Ask(Tr("confirmDiskBackup").arg(QString::fromStdString(device), path))) return;
    // An image already there is replaced only when the person said so.
    if (QFileInfo::exists(path) && replaceConfirmed_ != path && !Ask(Tr("confirmReplaceImage").arg(path))) return;

    // What the disk's reading expects each section to move: the figures'
    // whole until the sections say more.
    const ops::DiskCopyState* read = reader_.Succeeded(device);
    // Without a successful reading of this device there are no parts, planned stays 0, and
    // FiguresShown adds nothing per part.
    parts_ = read ? ops::DiskBackupParts(*read) : std::vector<ops::DiskBackupPart>{};
    std::uint64_t planned = 0;
    // planned is the sum of the parts' bytes, for example 100 MiB and 20 GiB parts give their
    // total.
    for (const ops::DiskBackupPart& p : parts_) planned += p.bytes;

    ops::DiskBackupRequest request;
    request.source = device;
    request.image = QFileInfo(path).absoluteFilePath().toStdString();
    request.overwrite = QFileInfo::exists(path);
    diskTask_ = true;
    Log().Less("Start disk backup: %s into %s", device.c_str(), request.image.c_str());
    RunForceable(
        [request](bool force) mutable {
            request.force = force;
            return ops::MakeDiskBackup(request);
        },
        kBackupRunning, false, TransferShape{"partitions", true, planned});
}

// During a disk backup, the current part's partition number and its position among the parts go
// into the progress text; an index outside parts_ changes nothing.
void CBackupHandler::FiguresShown(const PageTask& task) {
    if (!diskTask_) return;
    const int index = task.PartIndex();
    if (index < 0 || index >= static_cast<int>(parts_.size())) return;
    progress().ShowText(DiskPartProgress(task, parts_[index].number, index, parts_.size()));
}

void CBackupHandler::OperationEnded(const PageTask& task) {
    // A failure is shown on its own; only a success sets the success text, re-enables the page and
    // shows the success box.
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    // The success text differs for a whole disk and for a volume.
    progress().ShowText(Tr(diskTask_ ? TAV_KEY("diskBackupSuccess") : TAV_KEY("backupfinish")));
    // The page is enabled again through an asynchronous event carrying 1.
    FireEventAsync(root(), EventThread::kEnablePage, 1);
    ShowSuccess(window());
}

}  // namespace tav::ui
