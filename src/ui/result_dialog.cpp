/*
 * Builds the end-of-task dialog from its designer form and shows it modally; ShowSuccess and
 * ShowFailure fill its two lines from the string table and choose the picture by skin.
 */
#include "ui/result_dialog.h"

#include <QPixmap>

#include "ui/strings.h"
#include "ui_dlg_success.h"

namespace tav::ui {

SMyMessageBox::SMyMessageBox(QWidget* owner, const QString& first, const QString& second, const QString& skin,
                             const QString& detail)
    : QDialog(owner), form_(std::make_unique<Ui::ResultDialogForm>()), skin_(skin) {
    form_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QString image;
    // Only the two known skins map to a picture; any other skin leaves image empty, so the picture
    // label is left as the form set it.
    if (skin == QLatin1String(kSkinSuccess)) image = QStringLiteral(":/images/success.svg");
    else if (skin == QLatin1String(kSkinError)) image = QStringLiteral(":/images/error.svg");
    if (!image.isEmpty()) {
        form_->imgchoose->setPixmap(QPixmap(image));
        form_->imgchoose->setAccessibleName(first);
        form_->imgchoose->setVisible(true);
    }
    form_->first_msgtext->setText(first);
    form_->second_msgtext->setText(second);
    form_->detail_msgtext->setText(detail);
    // Without a reason the detail line is hidden, and adjustSize below then fits the dialog to
    // what is shown.
    form_->detail_msgtext->setVisible(!detail.isEmpty());
    connect(form_->button1th, &QPushButton::clicked, this, &QDialog::accept);
    form_->button1th->setFocus();
    adjustSize();
}

SMyMessageBox::~SMyMessageBox() = default;

void ShowResult(QWidget* owner, const QString& first, const QString& second, const QString& skin,
                const QString& detail) {
    SMyMessageBox box(owner, first, second, skin, detail);
    box.exec();
}

void ShowSuccess(QWidget* owner) {
    ShowResult(owner, Tr("missionCompleted"), Tr("thankUse"), QLatin1String(kSkinSuccess));
}

void ShowFailure(QWidget* owner, const QString& reason) {
    // An empty reason gives an empty detail, so failureReason is only formatted when there is
    // something to put in it.
    ShowResult(owner, Tr("taskFailed"), Tr("sorryTry"), QLatin1String(kSkinError),
               reason.isEmpty() ? QString() : Tr("failureReason").arg(reason));
}

}  // namespace tav::ui
