// The Restore page: an image file, and a destination chosen in the list.
// An image of a whole disk turns the page to disks by itself: a
// destination disk chosen, the plan pictured before the start, and any
// partition of the image to browse.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "ops/disk_listing.h"
#include "ops/disk_steps.h"
#include "ops/image_probe.h"
#include "ui/button_ex.h"
#include "ui/disk_plan_task.h"
#include "ui/disk_plan_view.h"
#include "ui/task_page.h"

namespace tav::ui {

class CRestoreHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_restore" (laid out already) and fills it with `entries`.
    CRestoreHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);
    // An image still shown is taken away; a plan still being worked out is waited for.
    ~CRestoreHandler() override;

    // The list again, no row selected; with a disk image, the disks again,
    // the chosen one kept.
    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;
    void OnNotification(const EventThread& event) override;
    void Retranslate() override;

    // "Choose": the open dialog; a chosen image's header says whether it holds a system.
    void ChooseImage();
    // Mounts a network share, then chooses the image in it.
    void ChooseOnShare();
    // Takes `path` as the image, as choosing it does.
    void SetImage(const QString& path);
    // "Browse": the chosen image's volume (of a disk image: the chosen
    // partition's) shown read-only in a private folder, opened in the
    // desktop's file manager; an image shown before is taken away first.
    void Browse();
    // Takes away the image shown by Browse, if any.
    void EndBrowsing();
    // The folder the image is shown in, empty when none is.
    const QString& BrowsedFolder() const { return browsed_; }
    // "Start": the checks and the questions, then the restore.
    void Start();

    // The image is a whole disk's: the page offers disks.
    bool DiskMode() const { return diskMode_; }
    // The disks the page offers as destinations (the machine's, as last
    // listed, the system's own left out).
    const std::vector<ops::DiskChoice>& disks() const { return disks_; }
    // The plan onto the chosen disk is being worked out.
    bool Planning() const { return planner_.Running(); }
    DiskPlanView* planView() const { return plan_; }

protected:
    void OperationEnded(const PageTask& task) override;
    void FiguresShown(const PageTask& task) override;

private:
    // Looks at the image named in the path box, once for each path: a disk
    // image turns the page to disks (and is read for its partitions).
    void LookAtImage();
    void ShowMode();
    void FillDiskDestinations();
    // The plan of the image onto the chosen disk, worked out by a dry run
    // of the restore off the window's thread.
    void PlanChosenDisk();
    QString ImageName() const;
    void BrowseImagePath(const QString& image);
    void StartDiskRestore(const QString& path);
    // The operation's question, asked on the UI thread while the worker waits.
    bool AskFromWorker(const std::string& question);

    QLineEdit* path_;
    QCheckBox* system_;
    QPushButton* choose_;
    QPushButton* share_;
    QPushButton* browse_;
    QString browsed_;
    QLabel* labelPartition_;
    QComboBox* partition_;
    QLabel* labelVolumes_;
    DiskPlanView* plan_;
    QLabel* labelDestination_;
    QComboBox* destination_;
    SButtonEx* start_;
    SButtonEx* cancel_;

    QString lookedAt_;  // the path last looked at
    bool diskMode_ = false;
    std::shared_ptr<ops::DiskCopyState> image_;  // the disk kept in the image, as its framing tells
    std::vector<ops::DiskChoice> disks_;
    DiskPlanTask planner_;
    bool diskTask_ = false;  // the running or last task is a whole-disk restore
    bool declined_ = false;  // its question was answered no
    std::shared_ptr<ops::DiskCopyState> restoreState_;
};

}  // namespace tav::ui
