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
    // Takes over the main window's "page_restore" (laid out already) and fills it with `entries`.
    CRestoreHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries);
    // An image still shown is taken away.
    ~CRestoreHandler() override;

    // The list again, no row selected.
    void Fill(std::vector<VolumeEntry> entries) override;
    void EnablePage(bool enable) override;

    // "Choose": the open dialog; a chosen image's header says whether it holds a system.
    void ChooseImage();
    // Mounts a network share, then chooses the image in it.
    void ChooseOnShare();
    // Takes `path` as the image, as choosing it does.
    void SetImage(const QString& path);
    // "Browse": the chosen image's volume shown read-only in a private
    // folder, opened in the desktop's file manager; an image shown before is
    // taken away first.
    void Browse();
    // Takes away the image shown by Browse, if any.
    void EndBrowsing();
    // The folder the image is shown in, empty when none is.
    const QString& BrowsedFolder() const { return browsed_; }
    // "Start": the checks and the questions, then the restore.
    void Start();

protected:
    void OperationEnded(const PageTask& task) override;

private:
    QLineEdit* path_;
    QCheckBox* system_;
    QPushButton* choose_;
    QPushButton* share_;
    QPushButton* browse_;
    QString browsed_;
    SButtonEx* start_;
    SButtonEx* cancel_;
};

}  // namespace tav::ui
