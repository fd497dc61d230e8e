/*
 * Asks for the key of a locked BitLocker volume and checks it. The dialog collects one of three
 * kinds of key. AskBitLockerKey runs it modally in a loop, testing each key through a KeyCheck and
 * showing a refusal on the same dialog until a key opens the source or the person declines.
 * KeyOrRaw wraps that loop for the copy and backup pages, with an offer of a raw, still-encrypted
 * copy as the fallback. NotEncryptedLine adds the matching note to their start question.
 */
#include "ui/bitlocker_key_dialog.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/message_box.h"
#include "ui/strings.h"
#include "ui/task_page.h"

namespace tav::ui {

BitLockerKeyDialog::BitLockerKeyDialog(QWidget* owner, const QString& volumeName) : QDialog(owner) {
    setObjectName(QStringLiteral("dlg_bitlocker"));
    setWindowTitle(Tr("bitlockerTitle"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(Tr("bitlockerAsk").arg(volumeName), this);
    text->setObjectName(QStringLiteral("bitlocker_text"));
    text->setWordWrap(true);
    layout->addWidget(text);

    // The group makes the three radio buttons exclusive and reports each toggle to KindChanged,
    // which shows either the secret field or the key-file row.
    kinds_ = new QButtonGroup(this);
    password_ = new QRadioButton(Tr("bitlockerPassword"), this);
    password_->setObjectName(QStringLiteral("radio_password"));
    recovery_ = new QRadioButton(Tr("bitlockerRecoveryPassword"), this);
    recovery_->setObjectName(QStringLiteral("radio_recovery"));
    keyFile_ = new QRadioButton(Tr("bitlockerKeyFile"), this);
    keyFile_->setObjectName(QStringLiteral("radio_keyfile"));
    for (QRadioButton* b : {password_, recovery_, keyFile_}) {
        kinds_->addButton(b);
        layout->addWidget(b);
    }
    password_->setChecked(true);

    secret_ = new QLineEdit(this);
    secret_->setObjectName(QStringLiteral("edit_secret"));
    secret_->setEchoMode(QLineEdit::Password);
    layout->addWidget(secret_);
    auto* fileRow = new QHBoxLayout;
    keyFilePath_ = new QLineEdit(this);
    keyFilePath_->setObjectName(QStringLiteral("edit_keyfile"));
    browse_ = new QPushButton(Tr("bitlockerChooseKeyFile"), this);
    browse_->setObjectName(QStringLiteral("btn_choose_keyfile"));
    fileRow->addWidget(keyFilePath_);
    fileRow->addWidget(browse_);
    layout->addLayout(fileRow);

    // Hidden until ShowRefusal gives it a reason after a wrong key.
    refusal_ = new QLabel(this);
    refusal_->setObjectName(QStringLiteral("bitlocker_refusal"));
    refusal_->setWordWrap(true);
    refusal_->setStyleSheet(QStringLiteral("color: #c0392b"));
    refusal_->hide();
    layout->addWidget(refusal_);

    auto* buttons = new QHBoxLayout;
    auto* unlock = new QPushButton(Tr("bitlockerUnlock"), this);
    unlock->setObjectName(QStringLiteral("btn_unlock"));
    unlock->setDefault(true);
    auto* decline = new QPushButton(Tr("bitlockerDecline"), this);
    decline->setObjectName(QStringLiteral("btn_decline"));
    buttons->addStretch();
    buttons->addWidget(unlock);
    buttons->addWidget(decline);
    layout->addLayout(buttons);

    connect(unlock, &QPushButton::clicked, this, &QDialog::accept);
    connect(decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse_, &QPushButton::clicked, this, &BitLockerKeyDialog::ChooseKeyFile);
    connect(kinds_, &QButtonGroup::buttonToggled, this, &BitLockerKeyDialog::KindChanged);
    KindChanged();
    setMinimumWidth(460);
}

BitLockerKeyDialog::~BitLockerKeyDialog() {
    // The secret is not left in the widget's memory.
    secret_->setText(QString(secret_->text().size(), QLatin1Char(' ')));
    secret_->clear();
}

// Runs on every toggle of the group, including the untoggle of the old button, so the widgets
// follow the checked state rather than the signal's arguments. The placeholder shows the recovery
// password's grouping and is empty for the other kinds.
void BitLockerKeyDialog::KindChanged() {
    const bool file = keyFile_->isChecked();
    secret_->setVisible(!file);
    keyFilePath_->setVisible(file);
    browse_->setVisible(file);
    secret_->setPlaceholderText(recovery_->isChecked() ? QStringLiteral("000000-000000-000000-000000-000000-000000-000000-000000")
                                                       : QString());
}

// A cancelled dialog returns an empty path, which leaves the field as it was.
void BitLockerKeyDialog::ChooseKeyFile() {
    const QString path = QFileDialog::getOpenFileName(this, Tr("bitlockerChooseKeyFile"), keyFilePath_->text(),
                                                      QStringLiteral("BitLocker key (*.BEK *.bek);;* (*)"));
    if (!path.isEmpty()) keyFilePath_->setText(path);
}

// For a key file the secret carried is the file's path, not its content; for the other kinds it is
// the typed text, and the kind tells a recovery password from a password.
ops::SourceKey BitLockerKeyDialog::Key() const {
    ops::SourceKey key;
    if (keyFile_->isChecked()) {
        key.kind = platform::BitLockerKey::kKeyFile;
        key.secret = keyFilePath_->text().toStdString();
    } else {
        key.kind = recovery_->isChecked() ? platform::BitLockerKey::kRecoveryPassword : platform::BitLockerKey::kPassword;
        key.secret = secret_->text().toStdString();
    }
    return key;
}

void BitLockerKeyDialog::ShowRefusal(const QString& text) {
    refusal_->setText(text);
    refusal_->show();
    secret_->clear();
    secret_->setFocus();
}

namespace {

// Any kind other than the recovery password and the key file, the password included, gets the
// password's wording.
const char* WrongKeyText(platform::BitLockerKey kind) {
    switch (kind) {
        case platform::BitLockerKey::kRecoveryPassword: return TAV_KEY("bitlockerWrongRecovery");
        case platform::BitLockerKey::kKeyFile: return TAV_KEY("bitlockerWrongKeyFile");
        default: return TAV_KEY("bitlockerWrongPassword");
    }
}

}  // namespace

// Opens the source with the key and keeps only whether that gave a result; the error text is
// copied out either way.
bool UnlockCheck(const std::string& device, const ops::SourceKey& key, std::string* why) {
    std::string error;
    const bool opened = ops::UnlockSource(device, key, &error) != nullptr;
    *why = error;
    return opened;
}

// One dialog serves every attempt, so the chosen kind and a key-file path stay for the next try
// while ShowRefusal clears the secret. On success the key is moved out to the caller. A rejected
// key's secret is wiped first, and the check's reason is not shown, only the kind's own wrong-key
// text.
KeyAnswer AskBitLockerKey(QWidget* owner, const VolumeEntry& source, const KeyCheck& check, ops::SourceKey* key) {
    BitLockerKeyDialog dialog(owner, VolumeName(source));
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return KeyAnswer::kDeclined;
        ops::SourceKey given = dialog.Key();
        std::string why;
        if (check(given, &why)) {
            *key = std::move(given);
            return KeyAnswer::kUnlocked;
        }
        platform::WipeSecret(given.secret);
        dialog.ShowRefusal(Tr(WrongKeyText(given.kind)));
    }
}

// Outcomes: not locked gives true with raw false and the key untouched; an accepted key gives true
// with the key filled; a decline then OK to the raw offer gives true with raw true; a decline then
// Cancel gives false.
bool KeyOrRaw(QWidget* owner, const VolumeEntry& source, const KeyCheck& check, ops::SourceKey* key, bool* raw) {
    *raw = false;
    if (source.bitLocker != BitLockerLock::kLocked) return true;  // none, or opens with no key
    if (AskBitLockerKey(owner, source, check, key) == KeyAnswer::kUnlocked) return true;
    if (MessageBox(owner, Tr("bitlockerOfferRaw").arg(VolumeName(source)), kMbOkCancel | kMbIconQuestion) != kIdOk)
        return false;
    *raw = true;
    return true;
}

// The line starts with a newline so it can be appended straight to the question; any BitLocker
// source without raw, locked or unlocked, gets the not-encrypted note.
QString NotEncryptedLine(const VolumeEntry& source, bool raw) {
    if (source.bitLocker == BitLockerLock::kNotBitLocker) return {};
    return QLatin1Char('\n') + Tr(raw ? "bitlockerRawNote" : "bitlockerNotEncrypted");
}

}  // namespace tav::ui
