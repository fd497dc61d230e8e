// The "Make Boot Disk" dialog: builds the rescue media on a worker as soon
// as it opens, shows the progress codes as a bar and a text, and stops the
// build when it is closed.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ops/make_media.h"

namespace Ui {
class MakePEForm;
}

namespace tav::ui {

class MakePEHandler : public QDialog {
    Q_OBJECT
public:
    // `openFolder` shows the finished ISO's folder (xdg-open by default).
    MakePEHandler(QWidget* owner, ops::MediaRequest request, std::function<void(const QString&)> openFolder);
    ~MakePEHandler() override;

    // The code last shown (0 to 100, or 201, 202, 203), and whether the build runs.
    int LastCode() const { return lastCode_; }
    bool Building() const { return building_.load(); }

public slots:
    // One progress code from the build, on the UI thread.
    void ShowCode(int code, const QString& detail);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Start();
    void RequestClose();

    std::unique_ptr<Ui::MakePEForm> form_;
    ops::MediaRequest request_;
    std::function<void(const QString&)> openFolder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> building_{false};
    std::thread worker_;
    QTimer closeTimer_;  // after a close during the build: closes once the build has stopped
    int lastCode_ = 0;
    QString detail_;
    bool closing_ = false;
};

// What "Make Boot Disk" does: an ISO already there is named and its folder
// opened; otherwise the dialog builds one.
void MakeBootMedia(QWidget* owner, const ops::MediaRequest& request, const std::function<void(const QString&)>& openFolder);

}  // namespace tav::ui
