// The string tables against every key the code and the layouts use.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "ui/language.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

namespace {

// Only files directly in `dir` are read, not subfolders; unreadable ones are skipped, and a key
// found many times is kept once.
QSet<QString> KeysIn(const QString& dir, const QStringList& filters, const QRegularExpression& pattern) {
    QSet<QString> keys;
    for (const QFileInfo& info : QDir(dir).entryInfoList(filters, QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = pattern.globalMatch(text); it.hasNext();) keys.insert(it.next().captured(1));
    }
    return keys;
}

// A set of "%N" markers with one digit: "%1 of %1" gives {"%1"}, and "%10" is read as "%1".
QSet<QString> Placeholders(const QString& text) {
    QSet<QString> found;
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    for (auto it = placeholder.globalMatch(text); it.hasNext();) found.insert(it.next().captured(0));
    return found;
}

}  // namespace

class StringTableTest : public QObject {
    Q_OBJECT
private slots:
    void everyKeyUsedIsInBothTables() {
        const tavuitest::StringTables tables = tavuitest::ReadStringTables();
        QVERIFY(!tables.keys.empty());
        // Equal sizes matter because ReadStringTables pairs keys with translations by index alone.
        QCOMPARE(tables.english.size(), tables.keys.size());
        QCOMPARE(tables.chinese.size(), tables.keys.size());
        const QSet<QString> known(tables.keys.begin(), tables.keys.end());

        // Catches only literal keys of word characters right after Tr( or TAV_KEY(; a key built at
        // run time is not seen.
        const QSet<QString> inCode = KeysIn(QStringLiteral(TAVOLIN_SRC_DIR "/ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                                            QRegularExpression(QStringLiteral("\\b(?:Tr|TAV_KEY)\\(\"(\\w+)\"")));
        const QSet<QString> inLayouts = KeysIn(QStringLiteral(TAVOLIN_RES_DIR "/ui"), {QStringLiteral("*.ui")},
                                               QRegularExpression(QStringLiteral("<string id=\"(\\w+)\"")));
        // A floor of 20 keys catches a wrong path or filter, which would find nothing and let the
        // loop below pass without checking anything.
        QVERIFY(inCode.size() > 20);
        QVERIFY(inLayouts.size() > 20);
        for (const QString& key : inCode + inLayouts) QVERIFY2(known.contains(key), qPrintable(key));
    }

    void theTablesAgreeWithEachOther() {
        const tavuitest::StringTables tables = tavuitest::ReadStringTables();
        for (size_t i = 0; i < tables.keys.size(); ++i) {
            const QString& key = tables.keys[i];
            QVERIFY2(!tables.english[i].isEmpty(), qPrintable(key));
            QVERIFY2(!tables.chinese[i].isEmpty(), qPrintable(key));
            // Compared as sets, so a translation may use the markers in another order or repeat
            // one.
            QVERIFY2(Placeholders(tables.english[i]) == Placeholders(tables.chinese[i]), qPrintable(key));
            // Only the version line reads the same in both languages.
            if (key != QLatin1String("aboutVersion"))
                QVERIFY2(tables.english[i] != tables.chinese[i], qPrintable(key));
        }
    }

    // The compiled tables answer every key, in both languages.
    void theCompiledTablesAnswerEveryKey() {
        const tavuitest::StringTables tables = tavuitest::ReadStringTables();
        // Each language is installed in turn, and qtTrId must then give the .ts text exactly,
        // which shows the compiled tables hold every key.
        for (auto [language, texts] : {std::pair{tav::ui::kChinese, &tables.chinese},
                                       std::pair{tav::ui::kEnglish, &tables.english}}) {
            QVERIFY(tav::ui::InstallLanguage(language));
            for (size_t i = 0; i < tables.keys.size(); ++i)
                QCOMPARE(qtTrId(tables.keys[i].toUtf8().constData()), (*texts)[i]);
        }
    }
};

// Registers the class under the name "StringTableTest", which the test program takes as its first
// argument.
TAV_UI_TEST(StringTableTest)
#include "strings_test.moc"
