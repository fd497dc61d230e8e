#include "ui/restore_handler.h"

#include "ui/find_child.h"

namespace tav::ui {

namespace {

const ProgressControls kRestoreProgress = {"prog_restore",
                                           "prog_text_restore",
                                           "text_total_size_restore",
                                           "text_had_used_time_restore",
                                           "text_had_copyed_size_restore",
                                           "text_leave_time_restore"};

}  // namespace

CRestoreHandler::CRestoreHandler(QWidget* mainWindow)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_restore"), "disk_list_view_restore", kRestoreProgress,
               ProgressTimerIds{2, 6, 4}, true),
      path_(FindChildByName<QLineEdit>(root(), "edit_restore_path")),
      system_(FindChildByName<QCheckBox>(root(), "check_system_restore")),
      choose_(FindChildByName<QPushButton>(root(), "btn_sel_restore_file")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_restore")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_restore")) {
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

}  // namespace tav::ui
