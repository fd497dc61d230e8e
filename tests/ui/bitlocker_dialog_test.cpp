// The key question of a BitLocker source, answered through its widgets as a
// person would, against a volume Windows encrypted: a wrong key of each kind
// is named and asked again, the right one opens it, and declining offers
// the sector-by-sector copy instead.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "ui/bitlocker_key_dialog.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

// initTestCase skips the whole test when this folder is absent, so every case below may assume the
// packed volumes exist.
const QString kVolumes = QStringLiteral(TAVOLIN_WINDOWS_VOLUMES "/bitlocker");

// The Windows-made volume `name` unpacked into `dir`.
QString Unpack(const QTemporaryDir& dir, const QString& name) {
    const QString out = dir.filePath(name + QStringLiteral(".img"));
    // The paths reach sh as positional parameters ($0 is "unpack", $1 the archive, $2 the output),
    // so the command string needs no quoting of them. The exit status is ignored, and the output
    // path is returned either way.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gunzip -c \"$1\" > \"$2\""),
                                             QStringLiteral("unpack"), kVolumes + "/" + name + ".img.gz", out});
    return out;
}

// Chooses the key kind and types (or, for a key file, enters) `secret`.
void GiveKey(QDialog* d, const QString& radio, const QString& secret) {
    d->findChild<QRadioButton*>(radio)->click();
    // A key file has its own line edit; every other kind types into edit_secret.
    const bool file = radio == QLatin1String("radio_keyfile");
    auto* edit = d->findChild<QLineEdit*>(file ? QStringLiteral("edit_keyfile") : QStringLiteral("edit_secret"));
    QVERIFY(edit->isVisible());
    // Clearing first makes a retry replace the earlier wrong key instead of appending to it.
    edit->clear();
    QTest::keyClicks(edit, secret);
    d->findChild<QPushButton*>(QStringLiteral("btn_unlock"))->click();
}

}  // namespace

class BitLockerDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QFileInfo::exists(kVolumes)) QSKIP("no BitLocker volumes");
        QVERIFY(dir.isValid());
        wrongKeyFile = dir.filePath(QStringLiteral("wrong.bek"));
        QFile in(kVolumes + QStringLiteral("/bek-xts128.bek"));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray data = in.readAll();
        // Flipping every bit of the fifth byte from the end yields a key file of the same size
        // that no longer opens the volume.
        data[data.size() - 5] = static_cast<char>(data[data.size() - 5] ^ 0xff);
        QFile out(wrongKeyFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(data);
    }

    void wrongKeyIsNamedAndAskedAgain_data() {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("refusalKey");
        QTest::addColumn<int>("kind");
        // Each row pairs a wrong and a right key of one kind. The wrong password lacks the final
        // '@', and the wrong recovery password differs from the right one only in its first group.
        QTest::newRow("password") << "password-xts128"
                                  << "radio_password"
                                  << "password12!" << QStringLiteral("password12!@") << "bitlockerWrongPassword"
                                  << int(tav::platform::BitLockerKey::kPassword);
        QTest::newRow("recovery password")
            << "recovery-password-xts128"
            << "radio_recovery"
            << "111111-596541-514998-422114-660297-261613-215424-199408"
            << "284867-596541-514998-422114-660297-261613-215424-199408"
            << "bitlockerWrongRecovery" << int(tav::platform::BitLockerKey::kRecoveryPassword);
        QTest::newRow("key file") << "bek-xts128"
                                  << "radio_keyfile" << wrongKeyFile << kVolumes + QStringLiteral("/bek-xts128.bek")
                                  << "bitlockerWrongKeyFile" << int(tav::platform::BitLockerKey::kKeyFile);
    }
    void wrongKeyIsNamedAndAskedAgain() {
        QFETCH(QString, volume);
        QFETCH(QString, radio);
        QFETCH(QString, wrong);
        QFETCH(QString, right);
        QFETCH(QString, refusalKey);
        QFETCH(int, kind);
        const std::string path = Unpack(dir, volume).toStdString();
        tav::VolumeEntry entry;
        entry.devicePath = path;
        entry.fileSystemName = "BitLocker";
        entry.bitLocker = tav::BitLockerLock::kLocked;
        QString refusal, askText;
        bool refusalBeforeWrongKey = true;
        // The first dialog's handler records its text and whether a refusal already shows. It
        // queues the handler for the next dialog before giving the wrong key, so that handler is
        // in place when the question comes back.
        tavuitest::AnswerNextDialog([&](QDialog* d) {
            askText = d->findChild<QLabel*>(QStringLiteral("bitlocker_text"))->text();
            refusalBeforeWrongKey = d->findChild<QLabel*>(QStringLiteral("bitlocker_refusal"))->isVisible();
            // Asked again after the wrong key, saying which kind failed.
            tavuitest::AnswerNextDialog([&](QDialog* again) {
                auto* label = again->findChild<QLabel*>(QStringLiteral("bitlocker_refusal"));
                if (label->isVisible()) refusal = label->text();
                QDir().mkpath(tavuitest::ScreenshotDirectory());
                // mid(6) drops the "radio_" prefix, so the shots are named
                // bitlocker_wrong_password.png and so on.
                again->grab().save(tavuitest::ScreenshotDirectory() + QStringLiteral("/bitlocker_wrong_") + radio.mid(6) +
                                   QStringLiteral(".png"));
                GiveKey(again, radio, right);
            });
            GiveKey(d, radio, wrong);
        });
        tav::ops::SourceKey key;
        // Each key the dialog is given is tried against the unpacked image itself through
        // UnlockCheck.
        const auto check = [&path](const tav::ops::SourceKey& k, std::string* why) { return UnlockCheck(path, k, why); };
        QCOMPARE(int(AskBitLockerKey(nullptr, entry, check, &key)), int(KeyAnswer::kUnlocked));
        // The refusal label must be hidden on the first asking and appear only after a failed key.
        QVERIFY(!refusalBeforeWrongKey);
        QVERIFY(askText.contains(QStringLiteral("NOT")));
        // The refusal text differs per kind, so each row names the string its kind must show.
        QCOMPARE(refusal, Tr(refusalKey.toLatin1().constData()));
        QCOMPARE(int(key.kind), kind);
        QCOMPARE(QString::fromStdString(key.secret), right);
    }

    void decliningOffersTheSectorBySectorCopy_data() {
        QTest::addColumn<QByteArray>("answer");  // to the offer
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("taken") << QByteArray("button1st") << true;
        QTest::newRow("refused") << QByteArray("button2nd") << false;
    }
    void decliningOffersTheSectorBySectorCopy() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, goesOn);
        tav::VolumeEntry entry;
        entry.devicePath = "/dev/null";
        entry.bitLocker = tav::BitLockerLock::kLocked;
        // The first step clicks btn_decline on the key dialog. The second answers the raw-copy
        // offer, matched by twelve characters of its text starting at the fourth.
        tavuitest::DialogScript script({{QString(), "btn_decline"}, {Tr("bitlockerOfferRaw").mid(3, 12), answer.constData()}});
        tav::ops::SourceKey key;
        bool raw = false;
        // The check never unlocks, so declining is the only way out of the key question.
        const auto never = [](const tav::ops::SourceKey&, std::string*) { return false; };
        // Taking the offer returns true with raw set; refusing returns false with raw still false.
        // Either way no key kind is recorded.
        QCOMPARE(KeyOrRaw(nullptr, entry, never, &key, &raw), goesOn);
        QCOMPARE(raw, goesOn);
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QCOMPARE(int(key.kind), int(tav::platform::BitLockerKey::kNone));
    }

    void otherVolumesAskNothing() {
        tav::VolumeEntry plain, suspended;
        suspended.bitLocker = tav::BitLockerLock::kUnlocked;
        for (const tav::VolumeEntry& e : {plain, suspended}) {
            tav::ops::SourceKey key;
            // raw starts true so the check below proves KeyOrRaw clears it for volumes it does not
            // ask about.
            bool raw = true;
            QVERIFY(KeyOrRaw(nullptr, e, [](const tav::ops::SourceKey&, std::string*) { return false; }, &key, &raw));
            QVERIFY(!raw);
        }
        QVERIFY(NotEncryptedLine(plain, false).isEmpty());
        // Only the unlocked volume gets a line, and that line begins with a newline.
        QCOMPARE(NotEncryptedLine(suspended, false), QStringLiteral("\n") + Tr("bitlockerNotEncrypted"));
    }

private:
    // Holds the unpacked images and the wrong key file for the whole run, removed when the test
    // object goes.
    QTemporaryDir dir;
    QString wrongKeyFile;
};

TAV_UI_TEST(BitLockerDialogTest)
#include "bitlocker_dialog_test.moc"
