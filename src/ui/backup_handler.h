// The Backup page: a volume chosen in the list, an image file to write; or,
// in its whole-disk mode, a disk chosen and pictured with its partitions,
// kept whole in one image file.
#pragma once

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "ops/disk_backup_operation.h"
#include "ops/disk_listing.h"
#include "ui/button_ex.h"
#include "ui/disk_plan_task.h"
#include "ui/disk_plan_view.h"
#include "ui/task_page.h"

namespace tav::ui {

// The name a new backup is offered under: "Orbelane" and the day, "Orbelane20261204.tvb".
QString DefaultImageName(const QDate& day);

class CBackupHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_backup" (laid out already) and fills it with `entries`.
    CBackupHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);
    ~CBackupHandler() override;

    // The list again, the running system's volume selected; in the
    // whole-disk mode the disks again, the chosen one kept.
    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;
    void OnNotification(const EventThread& event) override;
    void Retranslate() override;

    // Whole disks (true) or volumes.
    bool DiskMode() const;
    // The disks the whole-disk mode offers (the machine's, as last listed).
    const std::vector<ops::DiskChoice>& disks() const { return disks_; }
    // The chosen disk is being read for its picture.
    bool Reading() const { return reader_.Running(); }
    DiskPlanView* diskView() const { return view_; }

    // "Choose": the save dialog, starting at the day's default name.
    void ChoosePath();
    // Mounts a network share, then chooses the image's place in it.
    void ChooseOnShare();
    // "Start": the checks and the question, then the backup.
    void Start();

protected:
    void OperationEnded(const PageTask& task) override;
    void FiguresShown(const PageTask& task) override;

private:
    // The mode's widgets, and its choices filled.
    void ModeChanged();
    void FillDisks();
    // The chosen disk read (its table and what each partition holds) by a
    // dry run of the backup, for the picture.
    void ReadChosenDisk();
    QString ChosenDisk() const;
    void StartDiskBackup(const QString& path);

    QRadioButton* volumeMode_;
    QRadioButton* diskMode_;
    QLabel* labelVolumes_;
    QLabel* labelDisk_;
    QComboBox* disk_;
    DiskPlanView* view_;
    QLineEdit* path_;
    QString replaceConfirmed_;  // a path the save dialog already asked to replace
    QPushButton* choose_;
    QPushButton* share_;
    SButtonEx* start_;
    SButtonEx* cancel_;

    std::vector<ops::DiskChoice> disks_;
    DiskPlanTask reader_;
    bool diskTask_ = false;                    // the running or last task is a whole-disk backup
    std::vector<ops::DiskBackupPart> parts_;  // what it carries, one section after another
};

}  // namespace tav::ui
