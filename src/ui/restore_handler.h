// The Restore page: an image file, and a destination chosen in the list.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "ui/button_ex.h"
#include "ui/task_page.h"

namespace tav::ui {

class CRestoreHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_restore" (laid out already) and fills it.
    explicit CRestoreHandler(QWidget* mainWindow);

    // The list again, no row selected.
    void Refresh() override;
    void EnablePage(bool enable) override;

private:
    QLineEdit* path_;
    QCheckBox* system_;
    QPushButton* choose_;
    SButtonEx* start_;
    SButtonEx* cancel_;
};

}  // namespace tav::ui
