// The Backup page: a volume chosen in the list, an image file to write.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "ui/button_ex.h"
#include "ui/task_page.h"

namespace tav::ui {

class CBackupHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_backup" (laid out already) and fills it.
    explicit CBackupHandler(QWidget* mainWindow);

    // The list again, the running system's volume selected.
    void Refresh() override;
    void EnablePage(bool enable) override;

private:
    QLineEdit* path_;
    QPushButton* choose_;
    SButtonEx* start_;
    SButtonEx* cancel_;
};

}  // namespace tav::ui
