/*
 * Asks for a share's address, user and password in a modal dialog built in code, then mounts it
 * through ops::MountShare and returns the mounted folder, or an empty string after a cancel or
 * after a failure reported in a message box.
 */
#include "ui/share_dialog.h"

#include <QApplication>
#include <algorithm>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ops/network_share.h"
#include "ui/message_box.h"
#include "ui/strings.h"

namespace tav::ui {

QString MountShareAsked(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dlg_network_share"));
    dialog.setWindowTitle(Tr("shareTitle"));
    auto* form = new QFormLayout(&dialog);
    auto* explain = new QLabel(Tr("shareExplain"), &dialog);
    explain->setObjectName(QStringLiteral("msgtext"));
    explain->setWordWrap(true);
    form->addRow(explain);
    auto* address = new QLineEdit(&dialog);
    address->setObjectName(QStringLiteral("edit_share_address"));
    address->setPlaceholderText(QStringLiteral("//server/share  server:/export"));
    auto* user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("edit_share_user"));
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("edit_share_password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("shareAddress"), address);
    form->addRow(Tr("shareUser"), user);
    form->addRow(Tr("sharePassword"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // Named as the program's message boxes name theirs.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("button1st"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("button2nd"));
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.resize(460, dialog.sizeHint().height());
    // A cancel or a closed dialog returns before any mount is tried.
    if (dialog.exec() != QDialog::Accepted) return {};

    ops::ShareRequest request;
    request.address = address->text().trimmed().toStdString();
    request.user = user->text().trimmed().toStdString();
    // The password is taken as typed, untrimmed, unlike the address and the user.
    request.password = password->text().toStdString();
    password->clear();
    // The mount blocks the UI thread, so the wait cursor shows until it returns;
    // restoreOverrideCursor must follow it on every path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ops::ShareOutcome outcome = ops::MountShare(request);
    QApplication::restoreOverrideCursor();
    // Overwrites the password held in the request once the mount has returned, whether it
    // succeeded or not.
    std::fill(request.password.begin(), request.password.end(), '\0');
    if (!outcome.ok) {
        MessageBox(owner, Tr("shareFailed").arg(QString::fromStdString(outcome.error)), kMbOk | kMbIconExclamation);
        return {};
    }
    return QString::fromStdString(outcome.folder);
}

}  // namespace tav::ui
