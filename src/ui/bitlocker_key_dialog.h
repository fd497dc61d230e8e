// The question a BitLocker source asks before a copy or backup: the key
// that unlocks it (a password, the 48-digit recovery password or a key
// file), asked again after a wrong one, or declined.
#pragma once

#include <QDialog>

#include <functional>

#include "inventory/volume_list.h"
#include "ops/source_unlock.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tav::ui {

class BitLockerKeyDialog : public QDialog {
    Q_OBJECT
public:
    BitLockerKeyDialog(QWidget* owner, const QString& volumeName);
    ~BitLockerKeyDialog() override;

    // The key as the person gave it.
    ops::SourceKey Key() const;
    // Shows why the last key was not taken; the secret is cleared.
    void ShowRefusal(const QString& text);

private:
    void KindChanged();
    void ChooseKeyFile();

    QButtonGroup* kinds_;
    QRadioButton* password_;
    QRadioButton* recovery_;
    QRadioButton* keyFile_;
    QLineEdit* secret_;
    QLineEdit* keyFilePath_;
    QPushButton* browse_;
    QLabel* refusal_;
};

enum class KeyAnswer { kUnlocked, kDeclined };

// Whether `key` opens the source; the reason in words when it does not.
using KeyCheck = std::function<bool(const ops::SourceKey& key, std::string* why)>;
// The key check of the operations themselves (ops::UnlockSource).
bool UnlockCheck(const std::string& device, const ops::SourceKey& key, std::string* why);

// Asks for the key of `source` until one opens it (kUnlocked, with the key
// in `key`) or the person declines.
KeyAnswer AskBitLockerKey(QWidget* owner, const VolumeEntry& source, const KeyCheck& check, ops::SourceKey* key);

// Before a copy or backup of `source`: nothing for a volume that is not a
// locked BitLocker one; else its key (AskBitLockerKey), or when the person
// declines, whether to carry every sector as it is, still encrypted
// (`raw`). False when the person gives up.
bool KeyOrRaw(QWidget* owner, const VolumeEntry& source, const KeyCheck& check, ops::SourceKey* key, bool* raw);

// The line the start question gains for a BitLocker source: the copy or
// image will not be encrypted, or (raw) will be as encrypted as the source.
QString NotEncryptedLine(const VolumeEntry& source, bool raw);

}  // namespace tav::ui
