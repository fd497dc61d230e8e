// The Copy page: a source and a destination volume, chosen in two lists.
#pragma once

#include <QCheckBox>
#include <QComboBox>

#include "ui/button_ex.h"
#include "ui/task_page.h"

namespace tav::ui {

class CCopyHandler : public TaskPage {
    Q_OBJECT
public:
    // Takes over the main window's "page_copy" (laid out already) and fills it with `entries`.
    CCopyHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);

    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;

    // The root path ("C:\") of the chosen source and destination; empty
    // when none is chosen.
    QString SourceRoot() const;
    QString DestinationRoot() const;

    // The Start button: every check and question in order, then the copy.
    void Start();

protected:
    void OperationEnded(const PageTask& task) override;
    // The source's device and the destination's.
    std::vector<std::string> ChosenDevices() const override;
    void ChooseDevices(const std::vector<std::string>& devices) override;

private:
    void SourceChanged();

    QComboBox* source_;
    QComboBox* destination_;
    QCheckBox* system_;
    SButtonEx* start_;
    SButtonEx* cancel_;
};

// A volume as the choice lists name it: its root path with the device beside.
QString VolumeChoiceText(const VolumeEntry& entry);

}  // namespace tav::ui
