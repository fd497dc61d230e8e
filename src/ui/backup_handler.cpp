#include "ui/backup_handler.h"

#include "ui/find_child.h"

namespace tav::ui {

namespace {

const ProgressControls kBackupProgress = {"prog_backup",
                                          "prog_text_backup",
                                          "text_total_size_backup",
                                          "text_had_used_time_backup",
                                          "text_had_copyed_size_backup",
                                          "text_leave_time_backup"};

}  // namespace

CBackupHandler::CBackupHandler(QWidget* mainWindow)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_backup"), "disk_list_view_backup", kBackupProgress,
               ProgressTimerIds{0, -1, -1}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_backup_path")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_backup_path")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_backup")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_backup")) {
    Refresh();
}

void CBackupHandler::Refresh() {
    ReloadVolumes();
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
    start_->setEnabled(enable);
    cancel_->setEnabled(!enable);
}

}  // namespace tav::ui
