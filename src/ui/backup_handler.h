// The Backup page: a volume chosen in the list, an image file to write.
#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPushButton>

#include "ui/button_ex.h"
#include "ui/task_page.h"

namespace tav::ui {

// The name a new backup is offered under: "Orbelane" and the day, "Orbelane20261204.tvb".
QString DefaultImageName(const QDate& day);

class CBackupHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_backup" (laid out already) and fills it with `entries`.
    CBackupHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);

    // The list again, the running system's volume selected.
    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;

    // "Choose": the save dialog, starting at the day's default name.
    void ChoosePath();
    // Mounts a network share, then chooses the image's place in it.
    void ChooseOnShare();
    // "Start": the checks and the question, then the backup.
    void Start();

protected:
    void OperationEnded(const PageTask& task) override;

private:
    QLineEdit* path_;
    QString replaceConfirmed_;  // a path the save dialog already asked to replace
    QPushButton* choose_;
    QPushButton* share_;
    SButtonEx* start_;
    SButtonEx* cancel_;
};

}  // namespace tav::ui
