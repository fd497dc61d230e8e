#include "ui/backup_handler.h"

#include <QFileInfo>

#include "log/logger.h"
#include "ui/bitlocker_key_dialog.h"
#include "ops/backup_operation.h"
#include "ui/find_child.h"
#include "ui/image_file_dialog.h"
#include "ui/result_dialog.h"
#include "ui/share_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

const ProgressControls kBackupProgress = {"prog_backup",
                                          "prog_text_backup",
                                          "text_total_size_backup",
                                          "text_had_used_time_backup",
                                          "text_had_copyed_size_backup",
                                          "text_leave_time_backup"};

constexpr const char* kImagePrefix = "Orbelane";

}  // namespace

QString DefaultImageName(const QDate& day) {
    return QStringLiteral("%1%2%3%4.%5")
        .arg(QLatin1String(kImagePrefix))
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(kImageSuffix));
}

CBackupHandler::CBackupHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_backup"), "disk_list_view_backup", kBackupProgress,
               ProgressTimerIds{0, -1, -1}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_backup_path")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_backup_path")),
      share_(FindChildByName<QPushButton>(root(), "btn_share_backup_path")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_backup")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_backup")) {
    connect(choose_, &QPushButton::clicked, this, &CBackupHandler::ChoosePath);
    connect(share_, &QPushButton::clicked, this, &CBackupHandler::ChooseOnShare);
    connect(start_, &QPushButton::clicked, this, &CBackupHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Fill(entries);
}

void CBackupHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    for (size_t i = 0; i < volumes().size(); ++i) {
        if (volumes()[i].systemMark) {
            list()->selectRow(static_cast<int>(i));
            break;
        }
    }
    EnablePage(true);
}

void CBackupHandler::EnablePage(bool enable) {
    path_->setEnabled(enable);
    choose_->setEnabled(enable);
    share_->setEnabled(enable);
    start_->setEnabled(enable);
    cancel_->setEnabled(!enable);
}

void CBackupHandler::ChooseOnShare() {
    const QString folder = MountShareAsked(window());
    if (folder.isEmpty()) return;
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
    // Only a row the person selected is backed up (not the first volume
    // without a letter when none is selected).
    const CPartitionListViewAdapter* list = adapter();
    const bool chosen = list != nullptr && list->SelectedIndex() >= 0;
    if (!InventoryUnchanged({chosen ? list->SelectedEntry().devicePath : std::string()})) return;
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("backupThreadIsRunning"));
    if (list == nullptr || list->SelectedIndex() < 0) return Notice(Tr("choosesource"));
    const VolumeEntry* s = FindDevice(list->SelectedEntry().devicePath);
    if (s == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry source = *s;
    const QString path = path_->text().trimmed();
    if (path.size() < 4) return Notice(Tr("setBackupPath"));
    const QString question = source.rootPath.empty()
                                 ? Tr("confirmBackupNull").arg(static_cast<quint32>(source.totalBytes >> 20)).arg(path)
                                 : Tr("confirmBackup").arg(VolumeName(source), path);
    ops::BackupRequest request;
    const auto check = [&source](const ops::SourceKey& k, std::string* why) {
        return UnlockCheck(source.devicePath, k, why);
    };
    if (!KeyOrRaw(window(), source, check, &request.key, &request.raw)) return;
    if (!Ask(question + NotEncryptedLine(source, request.raw))) return;

    request.source = source.devicePath;
    request.image = QFileInfo(path).absoluteFilePath().toStdString();
    // An image already there is replaced only when the person said so.
    if (QFileInfo::exists(path) && replaceConfirmed_ != path && !Ask(Tr("confirmReplaceImage").arg(path))) return;
    request.overwrite = QFileInfo::exists(path);
    Log().Less("Start backup!");
    RunForceable(
        [request](bool force) mutable {
            request.force = force;
            return ops::MakeBackup(request);
        },
        kBackupRunning);
}

void CBackupHandler::OperationEnded(const PageTask& task) {
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    progress().ShowText(Tr("backupfinish"));
    FireEventAsync(root(), EventThread::kEnablePage, 1);
    ShowSuccess(window());
}

}  // namespace tav::ui
