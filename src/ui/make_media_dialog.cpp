/*
 * Builds the rescue media on a worker thread that the constructor starts, and passes each progress
 * code back through queued calls, so ShowCode always runs on the dialog's own thread in the order
 * the build posted them. A close during the build only sets the stop flag and starts a one-second
 * poll; the dialog closes once the worker has cleared building_. closing_ is the switch that lets
 * reject and closeEvent through after that. MakeBootMedia skips the dialog entirely when the ISO
 * already exists.
 */
#include "ui/make_media_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "log/logger.h"
#include "ui/message_box.h"
#include "ui/strings.h"
#include "ui_dlg_makePE.h"

namespace tav::ui {

namespace {

// Passes the build's codes to the dialog on the UI thread, in order.
class DialogProgress : public ops::MediaProgress {
public:
    DialogProgress(MakePEHandler* dialog, std::atomic<bool>* stop) : dialog_(dialog), stop_(stop) {}
    void Code(int code) override {
        // Each code carries the last text the build set, so a later code repeats an earlier detail
        // until Text replaces it.
        QMetaObject::invokeMethod(dialog_, "ShowCode", Qt::QueuedConnection, Q_ARG(int, code), Q_ARG(QString, text_));
    }
    void Text(const std::string& text) override { text_ = QString::fromStdString(text); }
    bool StopWanted() override { return stop_->load(); }

private:
    MakePEHandler* dialog_;
    std::atomic<bool>* stop_;
    QString text_;
};

// The absolute folder of the ISO, e.g. "/tmp/out/rescue.iso" gives "/tmp/out"; a relative path is
// resolved against the current directory.
QString FolderOf(const std::string& iso) { return QFileInfo(QString::fromStdString(iso)).absolutePath(); }

}  // namespace

MakePEHandler::MakePEHandler(QWidget* owner, ops::MediaRequest request, std::function<void(const QString&)> openFolder)
    : QDialog(owner), form_(std::make_unique<Ui::MakePEForm>()), request_(std::move(request)),
      openFolder_(std::move(openFolder)) {
    form_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The default path is filled in before the worker starts, so the build and the folder opened
    // on kMediaDone name the same place.
    if (request_.output.empty()) request_.output = ops::DefaultMediaPath();
    connect(form_->btn_close, &QPushButton::clicked, this, &MakePEHandler::RequestClose);
    closeTimer_.setInterval(1000);
    closeTimer_.setObjectName(QStringLiteral("timer_9"));
    connect(&closeTimer_, &QTimer::timeout, this, [this] {
        // Still building: wait for the next tick.
        if (building_.load()) return;
        closeTimer_.stop();
        // closing_ must be set first, or the overridden reject would route back into RequestClose.
        closing_ = true;
        QDialog::reject();
    });
    // The build begins before exec shows the dialog.
    Start();
}

MakePEHandler::~MakePEHandler() {
    // Asking for a stop before the join keeps the wait short whenever the build checks StopWanted.
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
}

void MakePEHandler::Start() {
    form_->windowsMPE->setValue(0);
    // Set before the thread exists, so a close at once already sees a running build.
    building_.store(true);
    worker_ = std::thread([this] {
        DialogProgress progress(this, &stop_);
        ops::MakeRescueMedia(request_, progress);
        // Cleared whatever the build's outcome; the close timer polls this flag.
        building_.store(false);
    });
}

void MakePEHandler::ShowCode(int code, const QString& detail) {
    lastCode_ = code;
    detail_ = detail;
    // Codes 0 to 100 are percentages; anything above is an error shown as text, and the bar keeps
    // its last value.
    if (code <= 100) {
        form_->windowsMPE->setValue(code);
        form_->progTextMPE->setText(QStringLiteral("%1%").arg(code));
        if (code == ops::kMediaDone && openFolder_) openFolder_(FolderOf(request_.output));
        return;
    }
    QString text;
    switch (code) {
        case ops::kMediaNoKit:
            text = Tr("noAIK") + QLatin1Char('\n') + Tr("installPackages").arg(detail);
            break;
        case ops::kMediaBadPath:
            text = Tr("dirError") + QLatin1Char('\n') + detail;
            break;
        case ops::kMediaStepFailed:
            text = Tr("aikCmdError") + QLatin1Char('\n') + detail;
            break;
        default:
            // Any code above 100 not handled above.
            text = Tr("unknowErroe");
    }
    form_->progTextMPE->setText(text);
}

void MakePEHandler::RequestClose() {
    // With no build running the dialog closes at once.
    if (!building_.load()) {
        closing_ = true;
        QDialog::reject();
        return;
    }
    // The build stops at its next step and cleans up; the dialog closes then.
    Log().Less("rescue media: stopping at the next step");
    stop_.store(true);
    // The timer does the closing, so the button cannot be pressed a second time meanwhile.
    form_->btn_close->setEnabled(false);
    closeTimer_.start();
}

// Escape lands here; until closing_ is set it only requests a stop.
void MakePEHandler::reject() {
    if (closing_) QDialog::reject();
    else RequestClose();
}

void MakePEHandler::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // The window's close button is refused until the build has stopped.
    event->ignore();
    RequestClose();
}

void MakeBootMedia(QWidget* owner, const ops::MediaRequest& request, const std::function<void(const QString&)>& openFolder) {
    // Uses the same default as the dialog's constructor.
    const std::string iso = request.output.empty() ? ops::DefaultMediaPath() : request.output;
    if (QFileInfo::exists(QString::fromStdString(iso))) {
        MessageBox(owner, Tr("winpeExist").arg(QString::fromStdString(iso)), kMbOk);
        if (openFolder) openFolder(FolderOf(iso));
        return;
    }
    // The dialog lives on the stack; after exec returns, its destructor stops and joins the
    // worker.
    MakePEHandler dialog(owner, request, openFolder);
    dialog.exec();
}

}  // namespace tav::ui
