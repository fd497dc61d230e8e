#include "ui/restore_handler.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "engine/image_format.h"
#include "log/logger.h"
#include "ops/restore_operation.h"
#include "platform/disks.h"
#include "ui/backup_handler.h"
#include "ui/find_child.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

const ProgressControls kRestoreProgress = {"prog_restore",
                                           "prog_text_restore",
                                           "text_total_size_restore",
                                           "text_had_used_time_restore",
                                           "text_had_copyed_size_restore",
                                           "text_leave_time_restore"};

// The header of the image at `path`, or false when it is no usable image.
bool ReadHeader(const QString& path, BackupImageHeader* header) {
    std::uint8_t bytes[kImageHeaderBytes] = {};
    return ProbeImageFile(bytes, path.toStdString()) == 1 && DecodeImageHeader(bytes, header);
}

// True when `path` lies inside the file system mounted from `device`.
bool LiesOn(const QString& path, const std::string& device) {
    const QString mountPoint = QString::fromStdString(platform::MountPointOf(device));
    if (mountPoint.isEmpty()) return false;
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString top = QFileInfo(mountPoint).canonicalFilePath();
    return !file.isEmpty() && !top.isEmpty() && (top == QLatin1String("/") || file.startsWith(top + QLatin1Char('/')));
}

}  // namespace

CRestoreHandler::CRestoreHandler(QWidget* mainWindow)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_restore"), "disk_list_view_restore", kRestoreProgress,
               ProgressTimerIds{2, 6, 4}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_restore_path")),
      system_(FindChildByName<QCheckBox>(root(), "check_system_restore")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_restore_file")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_restore")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_restore")) {
    connect(choose_, &QPushButton::clicked, this, &CRestoreHandler::ChooseImage);
    connect(start_, &QPushButton::clicked, this, &CRestoreHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Refresh();
}

void CRestoreHandler::Refresh() {
    ReloadVolumes();
    EnablePage(true);
}

void CRestoreHandler::EnablePage(bool enable) {
    path_->setEnabled(enable);
    choose_->setEnabled(enable);
    system_->setEnabled(enable);
    start_->setEnabled(enable);
    cancel_->setEnabled(!enable);
}

void CRestoreHandler::ChooseImage() {
    const QString current = path_->text().trimmed();
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    QFileDialog dialog(window(), Tr("openImageTitle"), folder, Tr("imageFilter"));
    dialog.setObjectName(QStringLiteral("dlg_open_image"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QLatin1String(kImageSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    SetImage(dialog.selectedFiles().first());
}

void CRestoreHandler::SetImage(const QString& path) {
    path_->setText(path);
    system_->setChecked(false);
    BackupImageHeader header;
    if (ReadHeader(path, &header) && header.systemFlag != 0) system_->setChecked(true);
}

void CRestoreHandler::Start() {
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("restoreThreadIsRunning"));
    const QString path = path_->text().trimmed();
    if (path.size() < 4) return Notice(Tr("selectBackupPath"));
    BackupImageHeader header;
    if (!ReadHeader(path, &header)) return Notice(Tr("backupFileError"));
    if (!InventoryUnchanged()) return;
    const CPartitionListViewAdapter* list = adapter();
    const VolumeEntry selected = list ? list->SelectedEntry() : VolumeEntry{};
    if (selected.rootPath.empty()) return Notice(Tr("choosedestance"));
    if (LiesOn(path, selected.devicePath)) return Notice(Tr("backupFileInSelectPath"));
    const VolumeEntry* d = FindDevice(selected.devicePath);
    if (d == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry destination = *d;
    if (CannotStartFrom(destination)) {
        if (!Ask(Tr("cannotAsSystem"))) return;
        system_->setChecked(false);
    }
    bool makeEsp = false;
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
    request.image = QFileInfo(path).absoluteFilePath().toStdString();
    request.destination = destination.devicePath;
    request.bootFix = system_->isChecked();
    request.makeEsp = makeEsp;
    request.formatAgainOnFailure = true;
    systemRestore_ = request.bootFix;
    Log().Less("Start restore!");
    RunOperation(ops::MakeRestore(request), kRestoreRunning);
}

void CRestoreHandler::TransferFinished() {
    progress().StartWaiting(ProgressDisplay::Waiting::kDiskCheck);
    SetTaskPhase(kDiskCheckRunning);
}

void CRestoreHandler::DiskCheckEnded(bool ok) {
    progress().StopWaiting();
    if (!ok) return;  // the operation ends with it
    if (systemRestore_) progress().StartWaiting(ProgressDisplay::Waiting::kBootFix);
    SetTaskPhase(kBootFixRunning);
}

void CRestoreHandler::OperationEnded(const PageTask& task) {
    const ops::StepReport* failed = task.FailedStep();
    if (task.Result().Succeeded()) {
        EnablePage(true);
        if (!systemRestore_) {
            progress().ShowText(Tr("restoreSuccess"));
            return;
        }
        progress().ShowText(Tr("RestorePartitionSuccess"));
        ShowSuccess(window());
        return;
    }
    if (task.TransferState() != PageTask::kTransferFinished) return ShowFailureOf(task);
    if (failed && failed->step != "check")
        progress().ShowText(Tr("copybcderror").arg(task.Result().code ? task.Result().code : 1));
    EnablePage(true);
    ShowFailure(window(), FailureReason(task));
}

}  // namespace tav::ui
