#include "ui/restore_handler.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

#include "log/logger.h"
#include "ops/browse_image.h"
#include "ops/image_probe.h"
#include "ops/restore_operation.h"
#include "platform/disks.h"
#include "ui/find_child.h"
#include "ui/image_file_dialog.h"
#include "ui/share_dialog.h"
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

// True when `path` lies inside the file system mounted from `device`.
bool LiesOn(const QString& path, const std::string& device) {
    const QString mountPoint = QString::fromStdString(platform::MountPointOf(device));
    if (mountPoint.isEmpty()) return false;
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString top = QFileInfo(mountPoint).canonicalFilePath();
    return !file.isEmpty() && !top.isEmpty() && (top == QLatin1String("/") || file.startsWith(top + QLatin1Char('/')));
}

}  // namespace

CRestoreHandler::CRestoreHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_restore"), "disk_list_view_restore", kRestoreProgress,
               ProgressTimerIds{2, 6, 4}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_restore_path")),
      system_(FindChildByName<QCheckBox>(root(), "check_system_restore")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_restore_file")),
      share_(FindChildByName<QPushButton>(root(), "btn_share_restore_file")),
      browse_(FindChildByName<QPushButton>(root(), "btn_browse_restore_file")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_restore")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_restore")) {
    connect(choose_, &QPushButton::clicked, this, &CRestoreHandler::ChooseImage);
    connect(share_, &QPushButton::clicked, this, &CRestoreHandler::ChooseOnShare);
    connect(browse_, &QPushButton::clicked, this, &CRestoreHandler::Browse);
    connect(start_, &QPushButton::clicked, this, &CRestoreHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Fill(entries);
}

CRestoreHandler::~CRestoreHandler() { EndBrowsing(); }

void CRestoreHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    EnablePage(true);
}

void CRestoreHandler::EnablePage(bool enable) {
    path_->setEnabled(enable);
    choose_->setEnabled(enable);
    share_->setEnabled(enable);
    browse_->setEnabled(enable);
    system_->setEnabled(enable);
    start_->setEnabled(enable);
    cancel_->setEnabled(!enable);
}

void CRestoreHandler::ChooseImage() {
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kOpen, path_->text());
    if (!chosen.isEmpty()) SetImage(chosen);
}

void CRestoreHandler::ChooseOnShare() {
    const QString folder = MountShareAsked(window());
    if (folder.isEmpty()) return;
    const QString chosen = ChooseImageFile(window(), ImageFileUse::kOpen, folder + QLatin1Char('/'));
    if (!chosen.isEmpty()) SetImage(chosen);
}

void CRestoreHandler::SetImage(const QString& path) {
    path_->setText(path);
    system_->setChecked(false);
    ops::ImageHeaderFacts header;
    if (ops::ReadImageHeader(path.toStdString(), &header) && header.systemFlag != 0) system_->setChecked(true);
}

void CRestoreHandler::Browse() {
    const QString path = path_->text().trimmed();
    if (path.size() < 4) return Notice(Tr("selectBackupPath"));
    EndBrowsing();
    QByteArray folder = (QDir::tempPath() + QStringLiteral("/tavolin-browse-XXXXXX")).toLocal8Bit();
    if (::mkdtemp(folder.data()) == nullptr) return Notice(Tr("browseFailed").arg(QString::fromLocal8Bit(folder)));
    const QString shown = QString::fromLocal8Bit(folder);
    std::string error;
    // Its files are the desktop user's alone.
    if (!ops::BrowseImage(QFileInfo(path).absoluteFilePath().toStdString(), shown.toStdString(), false, &error)) {
        QDir().rmdir(shown);
        return Notice(Tr("browseFailed").arg(QString::fromStdString(error)));
    }
    browsed_ = shown;
    Log().Less("the image is shown at %s", folder.constData());
    QDesktopServices::openUrl(QUrl::fromLocalFile(shown));
}

void CRestoreHandler::EndBrowsing() {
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
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("restoreThreadIsRunning"));
    const QString path = path_->text().trimmed();
    if (path.size() < 4) return Notice(Tr("selectBackupPath"));
    ops::ImageHeaderFacts header;
    if (!ops::ReadImageHeader(path.toStdString(), &header)) return Notice(Tr("backupFileError"));
    const CPartitionListViewAdapter* list = adapter();
    const VolumeEntry selected = list ? list->SelectedEntry() : VolumeEntry{};
    if (!InventoryUnchanged({selected.devicePath})) return;
    if (selected.rootPath.empty()) return Notice(Tr("choosedestance"));
    if (LiesOn(path, selected.devicePath)) return Notice(Tr("backupFileInSelectPath"));
    const VolumeEntry* d = FindDevice(selected.devicePath);
    if (d == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry destination = *d;
    if (destination.systemMark) return Notice(Tr("destIsRunningSystem").arg(VolumeName(destination)));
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
    Log().Less("Start restore!");
    RunOperation(ops::MakeRestore(request), kRestoreRunning, request.bootFix);
}

void CRestoreHandler::OperationEnded(const PageTask& task) {
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    EnablePage(true);
    if (!RepairsBoot()) {
        // A restore of data ends with its text, no dialog.
        progress().ShowText(Tr("restoreSuccess"));
        return;
    }
    progress().ShowText(Tr("RestorePartitionSuccess"));
    ShowSuccess(window());
}

}  // namespace tav::ui
