// Pictures of the window on each tab and of every dialog, in English and
// in Chinese, taken from a real X server (run under xvfb-run) into the
// build's screenshots folder, for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "support/system.h"
#include "ui/about_dialog.h"
#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/disk_plan_view.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/make_media_dialog.h"
#include "ui/message_box.h"
#include "ui/restore_handler.h"
#include "ui/result_dialog.h"
#include "ui/start_animation.h"
#include "ui/strings.h"
#include "ui/ui_disks.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

using tavuitest::HasContent;

// Waits 150 ms so pending paints and layout can settle, then hands the widget and name to
// tavuitest::Shoot and returns its image. Each caller checks that image with HasContent.
QImage Shoot(QWidget* window, const QString& name) {
    QTest::qWait(150);
    return tavuitest::Shoot(window, name);
}

// Arms a handler for the next dialog that opens. The handler pictures the dialog and stores in *ok
// whether the picture had content. It then clicks the child button with the given object name, or
// rejects the dialog if no child has that name. Each caller arms it before the call that opens the
// dialog and reads ok only after that call returns.
void ShootNextDialog(const QString& name, const char* button, bool* ok) {
    tavuitest::AnswerNextDialog([name, button, ok](QDialog* dialog) {
        *ok = HasContent(Shoot(dialog, name));
        // The button is looked up by object name. When nothing matches, the dialog is rejected
        // instead, so ok reflects only the picture.
        if (auto* b = dialog->findChild<QAbstractButton*>(QLatin1String(button))) b->click();
        else dialog->reject();
    });
}

}  // namespace

// The disk-dependent pictures need root. Without root, initTestCase leaves these three members
// empty, and everyScreen skips its whole-disk section because disks_ is null.
class ScreenshotTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavuitest::UiDisks> disks_;
    std::unique_ptr<tavtest::LoopDevice> small_;  // too small for the GPT disk's image
    std::string gptImage_;                        // the GPT disk's image, made by the command line

private slots:
    void initTestCase() {
        // Any platform other than xcb, such as offscreen, skips the whole test, because the
        // pictures need a real X server.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (xvfb-run)");
        // Only a root run builds the disk fixtures. A run without root still takes every picture
        // that needs no disk.
        if (tavtest::IsRoot()) {
            disks_ = std::make_unique<tavuitest::UiDisks>();
            QVERIFY(disks_->ok());
            // truncate -s 24M creates the 24 MiB backing file for small_. Comparing with 0 checks
            // the command's exit status.
            QCOMPARE(tavtest::Run({"truncate", "-s", "24M", disks_->dir() / "small.img"}), 0);
            small_ = std::make_unique<tavtest::LoopDevice>(disks_->dir() / "small.img");
            QVERIFY(small_->ok());
            gptImage_ = disks_->dir() / "gpt-disk.tvb";
            // The command-line program backs up the GPT test disk into gptImage_, so the Restore
            // page later has a disk image to open. A nonzero exit status fails initTestCase.
            QCOMPARE(tavtest::Run({TAVOLIN_PROGRAM_DIR "/tavolin", "disk", "backup", disks_->gpt().path(), gptImage_}), 0);
        }
    }
    void cleanupTestCase() {
        // The last data row installs Chinese, so English is put back for whatever runs afterwards
        // in this process.
        InstallLanguage(kEnglish);
        // The small loop device is released before disks_, because its backing file lies in
        // disks_'s directory.
        small_.reset();
        disks_.reset();
    }

    // Each row carries the language as an int, and everyScreen casts it back to LanguageId.
    void everyScreen_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("en") << int(kEnglish);
        QTest::newRow("zh") << int(kChinese);
    }
    void everyScreen() {
        QFETCH(int, language);
        InstallLanguage(static_cast<LanguageId>(language));
        // The suffix keeps each row's files apart. For example, "main_copy" is saved as
        // "main_copy_zh" in the zh row.
        const QString suffix = language == kChinese ? QStringLiteral("_zh") : QStringLiteral("_en");

        {
            // The animation lives only inside this block, so it is destroyed before the main
            // window is shown.
            SDlgAnimate animation;
            animation.show();
            QVERIFY(QTest::qWaitForWindowExposed(&animation));
            QVERIFY(HasContent(Shoot(&animation, QStringLiteral("start_animation") + suffix)));
        }

        CMainDlg window(QDir::tempPath());
        // Places the window at a known spot on the screen. The menus below open at an offset from
        // it.
        window.move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tab_main"));
        const char* names[] = {"main_copy", "main_backup", "main_restore"};
        // Indexes 0, 1 and 2 of the tab widget are pictured under the matching entries of names[].
        for (int t = 0; t < 3; ++t) {
            tabs->setCurrentIndex(t);
            QVERIFY(HasContent(Shoot(&window, QLatin1String(names[t]) + suffix)));
        }

        // The copy page in the middle of a transfer, and while it waits.
        tabs->setCurrentIndex(0);
        // Drives the progress display directly instead of running a copy. Ticking starts with a
        // no-op callback and stops at once. Two ShowFigures calls follow, the second moving the
        // figure from 512 MiB (1<<29) to 1300 MiB (1300<<20) of 3 GiB (3<<30).
        ProgressDisplay& progress = window.copyPage()->progress();
        progress.StartTicking(1000, [] {});
        progress.StopTicking();
        progress.ShowFigures(1001, 3ull << 30, 1ull << 29);
        progress.ShowFigures(1007, 3ull << 30, 1300ull << 20);
        QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_copy_progress") + suffix)));
        // Three WaitingTick calls advance the waiting display before it is pictured.
        progress.StartWaiting(ProgressDisplay::Waiting::kDiskCheck);
        for (int i = 0; i < 3; ++i) progress.WaitingTick();
        QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_copy_waiting") + suffix)));
        // Stopping the wait and resetting returns the copy page to rest before the disk section
        // and the later pictures.
        progress.StopWaiting();
        progress.ShowReset();

        // The whole-disk mode with the plan of a copy onto a larger disk, and
        // with the refusal of one onto a smaller disk.
        if (disks_) {
            CCopyHandler* copy = window.copyPage();
            // Items are chosen by device path through findData, so the boxes must carry paths as
            // item data. If no item matches, findData returns -1, and setCurrentIndex(-1) clears
            // the selection.
            window.findChild<QRadioButton*>(QStringLiteral("radio_disk_copy"))->setChecked(true);
            auto* source = window.findChild<QComboBox*>(QStringLiteral("cbx_source"));
            auto* destination = window.findChild<QComboBox*>(QStringLiteral("cbx_destination"));
            source->setCurrentIndex(source->findData(QString::fromStdString(disks_->gpt().path())));
            destination->setCurrentIndex(destination->findData(QString::fromStdString(disks_->mbr().path())));
            // Planning runs in the background, so the test polls for up to 60 s. If no plan
            // results, the refusal text becomes the failure message.
            QTRY_VERIFY_WITH_TIMEOUT(!copy->Planning(), 60000);
            QVERIFY2(copy->planView()->HasPlan(), qPrintable(copy->planView()->Refusal()));
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_copy_disk_plan") + suffix)));
            // The other way round it does not fit: the reason instead of the plan.
            source->setCurrentIndex(source->findData(QString::fromStdString(disks_->mbr().path())));
            destination->setCurrentIndex(destination->findData(QString::fromStdString(disks_->gpt().path())));
            // After the swap, the same wait applies, and this time a non-empty refusal is
            // required.
            QTRY_VERIFY_WITH_TIMEOUT(!copy->Planning(), 60000);
            QVERIFY(!copy->planView()->Refusal().isEmpty());
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_copy_disk_refused") + suffix)));
            // Volume mode is restored so the copy tab looks the same in the pictures that follow.
            window.findChild<QRadioButton*>(QStringLiteral("radio_volume_copy"))->setChecked(true);

            // The Backup page with a disk chosen, pictured alone.
            tabs->setCurrentIndex(1);
            CBackupHandler* backup = window.backupPage();
            window.findChild<QRadioButton*>(QStringLiteral("radio_disk_backup"))->setChecked(true);
            auto* disk = window.findChild<QComboBox*>(QStringLiteral("cbx_disk_backup"));
            disk->setCurrentIndex(disk->findData(QString::fromStdString(disks_->mbr().path())));
            // Reading the chosen disk runs in the background. An empty refusal afterwards means
            // the disk was read.
            QTRY_VERIFY_WITH_TIMEOUT(!backup->Reading(), 60000);
            QVERIFY2(backup->diskView()->Refusal().isEmpty(), qPrintable(backup->diskView()->Refusal()));
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_backup_disk") + suffix)));
            window.findChild<QRadioButton*>(QStringLiteral("radio_volume_backup"))->setChecked(true);

            // The Restore page with a disk image: the disk it keeps, its
            // plan onto a larger disk, and the refusal of a smaller one.
            tabs->setCurrentIndex(2);
            CRestoreHandler* restore = window.restorePage();
            // Opening the disk image alone must put the page in disk mode; no radio button is
            // clicked.
            restore->SetImage(QString::fromStdString(gptImage_));
            QVERIFY(restore->DiskMode());
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_restore_disk_image") + suffix)));
            auto* target = window.findChild<QComboBox*>(QStringLiteral("cbx_destination_restore"));
            // The MBR test disk is chosen first and must yield a plan. Then the 24 MiB small_
            // device must yield a refusal.
            target->setCurrentIndex(target->findData(QString::fromStdString(disks_->mbr().path())));
            QTRY_VERIFY_WITH_TIMEOUT(!restore->Planning(), 60000);
            QVERIFY2(restore->planView()->HasPlan(), qPrintable(restore->planView()->Refusal()));
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_restore_disk_plan") + suffix)));
            target->setCurrentIndex(target->findData(QString::fromStdString(small_->path())));
            QTRY_VERIFY_WITH_TIMEOUT(!restore->Planning(), 60000);
            QVERIFY(!restore->planView()->Refusal().isEmpty());
            QVERIFY(HasContent(Shoot(&window, QStringLiteral("main_restore_disk_refused") + suffix)));
            // The copy tab is shown again before the menu and dialog pictures.
            tabs->setCurrentIndex(0);
        }

        // Each pair holds a member-function pointer that builds a menu and the base name of its
        // picture.
        for (auto [builder, name] : {std::pair{&CMainDlg::MakeCommonMenu, "menu_common"},
                                     std::pair{&CMainDlg::MakeLanguageMenu, "menu_language"}}) {
            // The builder returns an owned menu, and unique_ptr deletes it at the end of each
            // iteration.
            std::unique_ptr<QMenu> menu = (window.*builder)();
            // The point (650, 60) is in window coordinates, mapped to the screen.
            menu->popup(window.mapToGlobal(QPoint(650, 60)));
            QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
            // The language menu is pictured with its submenu open. The submenu is a separate
            // popup, so the screen area covering both is grabbed instead of one widget.
            if (QLatin1String(name) == QLatin1String("menu_language")) {
                QMenu* sub = menu->actions()[0]->menu();
                menu->setActiveAction(menu->actions()[0]);
                // The submenu opens at the parent's right edge, aligned with its top.
                sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
                QVERIFY(QTest::qWaitForWindowExposed(sub));
                // The screen grab does not go through Shoot, so it gets its own short wait for the
                // submenu to paint.
                QTest::qWait(100);
                // Both frame rectangles are screen coordinates. For example, a menu at (670,80)
                // sized 200x60 and a submenu at (870,80) sized 150x90 unite to (670,80) sized
                // 350x90.
                const QRect both = menu->frameGeometry().united(sub->frameGeometry());
                // grabWindow with window id 0 captures that rectangle from the whole screen. The
                // result is saved straight into the screenshot folder.
                window.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                    .save(tavuitest::ScreenshotDirectory() + QStringLiteral("/menu_language") + suffix + QStringLiteral(".png"));
                sub->close();
            } else {
                QVERIFY(HasContent(Shoot(menu.get(), QLatin1String(name) + suffix)));
            }
            menu->close();
        }

        // One flag serves every dialog below. Each ShootNextDialog call is made before the call
        // that opens its dialog.
        bool ok = false;
        ShootNextDialog(QStringLiteral("msgbox_question") + suffix, "button2nd", &ok);
        MessageBox(&window, Tr("noticeForceExit"), kMbOkCancel);
        QVERIFY(ok);
        ShootNextDialog(QStringLiteral("msgbox_notice") + suffix, "button1st", &ok);
        MessageBox(&window, Tr("programRunning"), kMbOk);
        QVERIFY(ok);
        ShootNextDialog(QStringLiteral("msgbox_root") + suffix, "button2nd", &ok);
        MessageBox(&window, Tr("needRoot"), kMbOkCancel);
        QVERIFY(ok);
        ShootNextDialog(QStringLiteral("result_success") + suffix, "button1th", &ok);
        ShowSuccess(&window);
        QVERIFY(ok);
        ShootNextDialog(QStringLiteral("result_failure") + suffix, "button1th", &ok);
        ShowFailure(&window);
        QVERIFY(ok);
        ShootNextDialog(QStringLiteral("about") + suffix, "btn_ok", &ok);
        // The About dialog is opened through the same menu-command path the menu uses.
        window.MenuCommand(kMenuAbout);
        QVERIFY(ok);

        // The boot-media dialog: building, and with its tools missing.
        QTemporaryDir media;
        tav::ops::MediaRequest request;
        // The output goes into a subfolder "m" of the temporary directory. bootDir names a path
        // inside it that nothing creates, and the test then expects the dialog to settle on code
        // 201.
        request.output = media.filePath(QStringLiteral("m/tavolin-rescue.iso")).toStdString();
        request.places.bootDir = media.filePath(QStringLiteral("none")).toStdString();
        {
            // The callback ignores the text it is given.
            MakePEHandler dialog(&window, request, [](const QString&) {});
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // QTRY_COMPARE keeps processing events and polls until LastCode reaches 201 or its
            // default timeout passes.
            QTRY_COMPARE(dialog.LastCode(), 201);
            QVERIFY(HasContent(Shoot(&dialog, QStringLiteral("makepe_missing") + suffix)));
            // The code is set by hand to 46 for the second picture of the same dialog.
            dialog.ShowCode(46, {});
            QVERIFY(HasContent(Shoot(&dialog, QStringLiteral("makepe_progress") + suffix)));
        }
    }
};

TAV_UI_TEST(ScreenshotTest)
#include "screenshots_test.moc"
