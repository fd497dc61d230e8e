/*
 * Shows the about box from the generated AboutForm: the version text and the home link are filled
 * from translated strings when the box is built and again on each language change.
 */
#include "ui/about_dialog.h"

#include <QCoreApplication>

#include "ui/strings.h"
#include "ui_dlg_about.h"

namespace tav::ui {

SDlgAbout::SDlgAbout(QWidget* owner) : QDialog(owner), form_(std::make_unique<Ui::AboutForm>()) {
    form_->setupUi(this);
    // No context-help button in the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(form_->btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    Fill();
    form_->btn_ok->setFocus();
}

SDlgAbout::~SDlgAbout() = default;

void SDlgAbout::Fill() {
    form_->text_version->setText(Tr("aboutVersion").arg(QCoreApplication::applicationVersion()));
    const QString url = Tr("home_url");
    // The address is HTML-escaped before it goes into the href, so a quote or angle bracket in the
    // translated address cannot break the link markup.
    form_->link_home->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), Tr("aboutHome")));
    form_->link_home->setAccessibleName(Tr("aboutHome"));
}

void SDlgAbout::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi resets the form's own texts; Fill then puts back the version and the link,
        // which it does not set.
        form_->retranslateUi(this);
        Fill();
    }
    QDialog::changeEvent(event);
}

}  // namespace tav::ui
