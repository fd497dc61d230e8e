// The "Make Boot Disk" dialog: the codes as a bar and a text, a missing kit
// named by its packages, an ISO already there, and a close during the build.
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "ui/make_media_dialog.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

// Builds a request whose boot directory, busybox and tool path all point into a "none"
// subdirectory that the test never creates, so the build cannot find its kit. The output goes
// under "media" so the folder handed to the open callback can be checked.
tav::ops::MediaRequest WithoutKit(const QString& dir) {
    tav::ops::MediaRequest r;
    r.output = (dir + QStringLiteral("/media/tavolin-rescue.iso")).toStdString();
    r.places.bootDir = (dir + QStringLiteral("/none")).toStdString();
    r.places.busybox = r.places.bootDir + "/busybox";
    r.places.toolPath = {r.places.bootDir};
    return r;
}

// Text and Bar find the progress widgets by object name. They rely on the dialog creating widgets
// with exactly these names.
QString Text(QWidget* w) { return w->findChild<QLabel*>(QStringLiteral("progTextMPE"))->text(); }
int Bar(QWidget* w) { return w->findChild<QProgressBar*>(QStringLiteral("windowsMPE"))->value(); }

}  // namespace

class MakeMediaDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void codesShowAsBarAndText() {
        QStringList opened;
        // The callback records each folder the dialog asks to open instead of opening it, so the
        // test can check when, and whether, that happens.
        MakePEHandler dialog(nullptr, WithoutKit(dir_.path()), [&opened](const QString& f) { opened << f; });
        dialog.show();
        // With the kit missing, the dialog settles on code 201. The next checks show that code
        // leaves the bar at 0 and puts the noAIK text and the missing package names in the label.
        QTRY_COMPARE(dialog.LastCode(), 201);
        QCOMPARE(Bar(&dialog), 0);
        QVERIFY(Text(&dialog).contains(Tr("noAIK")));
        QVERIFY(Text(&dialog).contains(QStringLiteral("linux-image-amd64 busybox-static")));
        // The build must have ended before codes are fed by hand, so nothing from the build
        // overwrites them.
        QTRY_VERIFY(!dialog.Building());
        // Codes below 100 act as percentages. After this run the bar and text show only the last
        // one, 46 and "46%", and no folder has been opened yet.
        for (int code : {0, 2, 4, 6, 16, 26, 46}) dialog.ShowCode(code, {});
        QCOMPARE(Bar(&dialog), 46);
        QCOMPARE(Text(&dialog), QStringLiteral("46%"));
        QVERIFY(opened.isEmpty());
        // Code 100 fills the bar and opens the output's folder, dir/media, exactly once.
        dialog.ShowCode(100, {});
        QCOMPARE(Bar(&dialog), 100);
        QCOMPARE(opened, QStringList({dir_.path() + QStringLiteral("/media")}));
        // Code 203 carries a message, and the label shows the aikCmdError text together with that
        // message.
        dialog.ShowCode(203, QStringLiteral("grub-mkrescue failed"));
        QVERIFY(Text(&dialog).contains(Tr("aikCmdError")) && Text(&dialog).contains(QStringLiteral("grub-mkrescue")));
        // The build has ended: the close button closes at once.
        dialog.findChild<QPushButton*>(QStringLiteral("btn_close"))->click();
        QVERIFY(!dialog.isVisible());
    }

    // Writes a 3-byte file at the output path. MakeBootMedia then shows a dialog naming it instead
    // of building: button1st opens its folder, and the unchanged size proves nothing was
    // rewritten.
    void anIsoAlreadyThereIsShownNotBuilt() {
        const QString iso = dir_.filePath(QStringLiteral("old/tavolin-rescue.iso"));
        QDir().mkpath(dir_.filePath(QStringLiteral("old")));
        QFile f(iso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("iso");
        f.close();
        tav::ops::MediaRequest r;
        r.output = iso.toStdString();
        QStringList opened, seen;
        // Armed before MakeBootMedia so the next dialog is answered with button1st; seen collects
        // that dialog's text.
        tavuitest::ClickInNextDialog("button1st", &seen);
        MakeBootMedia(nullptr, r, [&opened](const QString& folder) { opened << folder; });
        QVERIFY(seen.join(QLatin1Char(' ')).contains(iso));
        QCOMPARE(opened, QStringList({dir_.filePath(QStringLiteral("old"))}));
        QCOMPARE(f.size(), qint64(3));
    }

    // Closing while the build runs stops it at its next step; the dialog
    // closes once it has stopped, and nothing is left behind.
    void closingStopsTheBuild() {
        // Skipped where the kit that FindMediaKit looks for is incomplete, since a real build is
        // needed here.
        if (!tav::media::FindMediaKit({}).Complete()) QSKIP("the media kit is not installed");
        tav::ops::MediaRequest r;
        r.output = dir_.filePath(QStringLiteral("built/tavolin-rescue.iso")).toStdString();
        r.programDir = TAVOLIN_PROGRAM_DIR;
        MakePEHandler dialog(nullptr, r, [](const QString&) {});
        dialog.show();
        // The build is already running right after show().
        QVERIFY(dialog.Building());
        dialog.findChild<QPushButton*>(QStringLiteral("btn_close"))->click();
        // The click alone does not close the dialog while the build still runs.
        QVERIFY(dialog.isVisible());  // not before the build has stopped
        // Stopping may take until the build reaches its next step, so the wait allows up to 60
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 60000);
        // A stopped build ends with code 203.
        QTRY_COMPARE(dialog.LastCode(), 203);
        // Neither the ISO nor anything else may remain in the "built" directory.
        QVERIFY(!QFile::exists(QString::fromStdString(r.output)));
        QCOMPARE(QDir(dir_.filePath(QStringLiteral("built"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }
};

TAV_UI_TEST(MakeMediaDialogTest)
#include "make_media_dialog_test.moc"
