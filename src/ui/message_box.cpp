/*
 * Builds a modal box from a type word: the low four bits choose the buttons, the next four choose
 * the icon. Run reduces every answer to OK or Cancel, and MessageBox adds a translated "notice"
 * caption when none is given.
 */
#include "ui/message_box.h"

#include "ui/strings.h"
#include "ui_dlg_msgbox.h"

namespace tav::ui {

SMessageBoxEx::SMessageBoxEx(QWidget* owner, const QString& text, const QString& caption, unsigned type)
    : QDialog(owner), form_(std::make_unique<Ui::MessageBoxForm>()), caption_(caption) {
    form_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    form_->msgtext->setText(text);
    form_->msgtitle->setText(caption_.isEmpty() ? Tr("prompt") : caption_);
    setWindowTitle(form_->msgtitle->text());

    // Only an exact kMbOkCancel in the low bits shows Cancel; any other value gives OK alone.
    const bool withCancel = (type & 0xF) == kMbOkCancel;
    form_->button2nd->setVisible(withCancel);
    // Without an icon flag an OK box informs and an OK/Cancel box asks.
    unsigned icon = type & 0xF0;
    // E.g. 0x1 shows the question icon, 0x0 the information icon, 0x31 the exclamation icon with
    // Cancel; an icon value outside the four shows none.
    if (icon == 0) icon = withCancel ? kMbIconQuestion : kMbIconInformation;
    form_->skin_icon_hand->setVisible(icon == kMbIconHand);
    form_->skin_icon_question->setVisible(icon == kMbIconQuestion);
    form_->skin_icon_exclamation->setVisible(icon == kMbIconExclamation);
    form_->skin_icon_information->setVisible(icon == kMbIconInformation);

    connect(form_->button1st, &QPushButton::clicked, this, [this] { done(kIdOk); });
    connect(form_->button2nd, &QPushButton::clicked, this, [this] { done(kIdCancel); });
    form_->button1st->setFocus();
    adjustSize();
}

SMessageBoxEx::~SMessageBoxEx() = default;

int SMessageBoxEx::Run() {
    const int answer = exec();
    // Escape and the close button reject, making exec return 0, which becomes kIdCancel.
    return answer == kIdOk ? kIdOk : kIdCancel;
}

void SMessageBoxEx::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        form_->retranslateUi(this);
        // retranslateUi resets the form's texts, so an empty caption needs the translated fallback
        // again.
        if (caption_.isEmpty()) form_->msgtitle->setText(Tr("prompt"));
        setWindowTitle(form_->msgtitle->text());
    }
    QDialog::changeEvent(event);
}

int MessageBox(QWidget* owner, const QString& text, unsigned type, const QString& caption) {
    SMessageBoxEx box(owner, text, caption.isEmpty() ? Tr("notice") : caption, type);
    return box.Run();
}

}  // namespace tav::ui
