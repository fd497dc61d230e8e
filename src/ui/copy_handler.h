// The Copy page: a source and a destination volume, chosen in two lists;
// or, in its whole-disk mode, a source and a destination disk, with the
// picture of the plan before the copy starts.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <memory>

#include "ops/disk_copy_operation.h"
#include "ops/disk_listing.h"
#include "ui/button_ex.h"
#include "ui/disk_plan_view.h"
#include "ui/task_page.h"

namespace tav::ui {

class CCopyHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_copy" (laid out already) and fills it with `entries`.
    CCopyHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);
    ~CCopyHandler() override;

    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;
    void OnNotification(const EventThread& event) override;
    void Retranslate() override;

    // Whole disks (true) or volumes.
    bool DiskMode() const;
    // The disks the whole-disk mode offers (the machine's, as last listed).
    const std::vector<ops::DiskChoice>& disks() const { return disks_; }
    // The plan of the chosen disks is being worked out.
    bool Planning() const { return planTask_ != nullptr; }
    DiskPlanView* planView() const { return plan_; }

    // The root path ("C:\") of the chosen source and destination; empty
    // when none is chosen.
    QString SourceRoot() const;
    QString DestinationRoot() const;

    // The Start button: every check and question in order, then the copy.
    void Start();

protected:
    void OperationEnded(const PageTask& task) override;
    void FiguresShown(const PageTask& task) override;
    // Besides the volumes not found: the locked ones, or that none can be copied.
    QString NoticeText() const override;
    // The source's device and the destination's.
    std::vector<std::string> ChosenDevices() const override;
    void ChooseDevices(const std::vector<std::string>& devices) override;

private:
    void SourceChanged();
    void FillVolumeChoices();
    // The mode's widgets and texts, and its choices filled.
    void ModeChanged();
    void ShowModeTexts();
    void FillDiskChoices();
    void FillDiskDestinations();
    // The plan of the chosen disks, worked out by a dry run of the copy on
    // a worker thread (again once it ends, when the choice changed meanwhile).
    void PlanChosenDisks();
    void PlanEnded();
    void StartDiskCopy();
    // The operation's question, asked on the UI thread while the worker waits.
    bool AskFromWorker(const std::string& question);

    QRadioButton* volumeMode_;
    QRadioButton* diskMode_;
    QLabel* labelVolumes_;
    QLabel* labelSource_;
    QLabel* labelDestination_;
    DiskPlanView* plan_;
    QComboBox* source_;
    QComboBox* destination_;
    QCheckBox* system_;
    SButtonEx* start_;
    SButtonEx* cancel_;

    std::vector<ops::DiskChoice> disks_;
    std::unique_ptr<PageTask> planTask_;
    std::shared_ptr<ops::DiskCopyState> planState_;
    std::string plannedSource_, plannedDestination_;
    bool planAgain_ = false;
    bool diskTask_ = false;  // the running or last task is a whole-disk copy
    bool declined_ = false;  // its question was answered no
    std::shared_ptr<ops::DiskCopyState> copyState_;
};

// A disk as the choice lists name it: its device, model and size.
QString DiskChoiceText(const ops::DiskChoice& disk);

// A volume as the choice lists name it: its root path with the device beside.
QString VolumeChoiceText(const VolumeEntry& entry);

// Why a volume is not offered as the source of a copy: in short beside it
// in the list, and whole in its tool tip.
QString NotCopyableNote(const VolumeEntry& entry);
QString NotCopyableReason(const VolumeEntry& entry);

}  // namespace tav::ui
