// The shell: one instance, root, the boot-media marker, closing while a
// task runs, the menus, the language switch and the keyboard.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "ui/elevation.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/shell.h"
#include "ui/single_instance.h"
#include "ui/strings.h"
#include "ui/task_page.h"
#include "ui/task_phase.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

// Fake inventory that init installs through SetInventorySource. It has three NTFS volumes on
// /dev/sdz1 to /dev/sdz3, each with 512 MiB (1<<29) free. Only the first has systemMark set. The
// third has an empty root path and disk number -1.
std::vector<tav::VolumeEntry> SomeVolumes() {
    std::vector<tav::VolumeEntry> list(3);
    const char* roots[] = {"C:\\", "D:\\", ""};
    for (int i = 0; i < 3; ++i) {
        list[i].rootPath = roots[i];
        list[i].devicePath = "/dev/sdz" + std::to_string(i + 1);
        list[i].diskNumber = i == 2 ? -1 : 0;
        // For example, i=1 gives 2 * 2^30, a 2 GiB volume.
        list[i].totalBytes = (i + 1) * (1ull << 30);
        list[i].totalFreeBytes = 1ull << 29;
        list[i].fileSystemName = "NTFS";
    }
    list[0].systemMark = 1;
    return list;
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    // init and cleanup run around every test function. English and the fake inventory are
    // therefore in place at each start, whatever the previous test switched.
    void init() {
        SetInventorySource(SomeVolumes);
        InstallLanguage(kEnglish);
    }
    void cleanup() {
        // A null source removes the fake inventory. Resetting the phase keeps a failed closing
        // test from leaving a running task behind for the next test.
        SetInventorySource(nullptr);
        SetTaskPhase(kNoTask);
    }

    void onlyOneInstanceRuns() {
        QTemporaryDir dir;
        // Two objects on the same directory act as two running copies of the program.
        SingleInstance first(dir.path()), second(dir.path());
        QVERIFY(first.Acquire());
        // The lock file name is checked exactly, as given.
        QVERIFY(first.Path().endsWith(QLatin1String("orbelane_mutex_name_190102_1633.lock")));
        QStringList seen;
        // The second copy's refusal shows a notice. The handler clicks button1st and collects the
        // texts it saw into seen.
        tavuitest::ClickInNextDialog("button1st", &seen);
        QVERIFY(!EnsureSingleInstance(second));
        QVERIFY(seen.contains(QStringLiteral("Program is running.")));
        first.Release();
        // Once first releases, the second copy gets through.
        QVERIFY(EnsureSingleInstance(second));
    }

    // PATH is pointed only at a fake pkexec, and the launcher is injected, so nothing is actually
    // started.
    void withoutRootItOffersPkexec() {
        // pkexec on PATH, whether or not this machine has it (it is never run).
        QTemporaryDir bin;
        QFile pkexec(bin.filePath(QStringLiteral("pkexec")));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        pkexec.write("#!/bin/sh\nexit 1\n");
        pkexec.close();
        // The owner execute bit makes the script count as an executable program on PATH.
        QVERIFY(pkexec.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        // The scope guard restores PATH on every exit, including the early return a failed QVERIFY
        // makes.
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        QVERIFY(PkexecInstalled());
        QStringList launched;
        int released = 0;
        // The fake launcher records the program followed by its arguments. Its first entry is
        // therefore the program and its last is the final argument.
        auto launcher = [&launched](const QString& program, const QStringList& args, QString*) {
            launched << program << args;
            return true;
        };
        auto release = [&released] { ++released; };
        // As root, no question is asked and nothing is launched.
        QCOMPARE(OfferElevation(nullptr, true, QStringLiteral("/opt/t/tavolin-gui"), launcher, release),
                 Elevation::kAlreadyRoot);
        QVERIFY(launched.isEmpty());

        QStringList seen;
        tavuitest::ClickInNextDialog("button1st", &seen);
        // Accepting the question launches pkexec with the program path as its last argument and
        // calls release exactly once.
        QCOMPARE(OfferElevation(nullptr, false, QStringLiteral("/opt/t/tavolin-gui"), launcher, release),
                 Elevation::kRestarted);
        QVERIFY(seen.contains(Tr("needRoot")));
        QCOMPARE(launched.first(), QStringLiteral("pkexec"));
        QCOMPARE(launched.last(), QStringLiteral("/opt/t/tavolin-gui"));
        QCOMPARE(released, 1);

        // Declined: told what that means, nothing started.
        launched.clear();
        seen.clear();
        {
            // Each dialog is answered once the one before it has gone.
            tavuitest::DialogScript script({{Tr("needRoot"), "button2nd"}, {Tr("noRootLimits"), "button1st"}});
            QCOMPARE(OfferElevation(nullptr, false, QStringLiteral("/opt/t/tavolin-gui"), launcher, release),
                     Elevation::kDeclined);
            QVERIFY2(script.Done() && script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        }
        QVERIFY(launched.isEmpty());

        // pkexec missing: the reason is shown.
        seen.clear();
        // This launcher fails with an error text, which must appear as the second dialog.
        auto failing = [](const QString&, const QStringList&, QString* error) {
            *error = QStringLiteral("No such file or directory");
            return false;
        };
        {
            tavuitest::DialogScript script(
                {{Tr("needRoot"), "button1st"}, {QStringLiteral("No such file or directory"), "button1st"}});
            QCOMPARE(OfferElevation(nullptr, false, QStringLiteral("/opt/t/tavolin-gui"), failing, release),
                     Elevation::kFailed);
            QVERIFY2(script.Done() && script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        }
    }

    void withoutPkexecItSaysHowToStartAsRoot() {
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        // PATH is pointed at an empty directory, so pkexec cannot be found.
        qputenv("PATH", empty.path().toLocal8Bit());
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        QVERIFY(!PkexecInstalled());
        QStringList launched;
        int released = 0;
        auto launcher = [&launched](const QString& program, const QStringList& args, QString*) {
            launched << program << args;
            return true;
        };
        QStringList seen;
        tavuitest::ClickInNextDialog("button1st", &seen);
        // release is not called when nothing is launched, as released == 0 confirms below.
        QCOMPARE(OfferElevation(nullptr, false, QStringLiteral("/opt/t/tavolin-gui"), launcher, [&released] { ++released; }),
                 Elevation::kUnavailable);
        // A notice, no question: nothing offered, nothing started.
        QVERIFY(!seen.contains(Tr("needRoot")));
        const QString told = seen.join(QLatin1Char(' '));
        // The notice must mention pkexec and a sudo command built from the given program path.
        QVERIFY2(told.contains(QStringLiteral("pkexec")) && told.contains(QStringLiteral("sudo /opt/t/tavolin-gui")),
                 qPrintable(told));
        QVERIFY(launched.isEmpty());
        QCOMPARE(released, 0);
        // As root, nothing is said at all.
        QCOMPARE(OfferElevation(nullptr, true, QStringLiteral("/opt/t/tavolin-gui"), launcher, [] {}),
                 Elevation::kAlreadyRoot);
    }

    void bootMediaMarkerHidesTheBootDiskButton() {
        QTemporaryDir plain, media;
        // An empty file with the marker's name is enough. Only its presence in the directory
        // passed to CMainDlg is tested.
        QFile marker(media.filePath(QLatin1String(kBootMediaMarker)));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        CMainDlg normal(plain.path());
        normal.show();
        auto* button = normal.findChild<QPushButton*>(QStringLiteral("btn_makepe"));
        QVERIFY(!normal.bootMediaMode() && button->isVisible());
        // In the normal window, setting an action enables the button. From boot media, the button
        // stays hidden and disabled even after an action is set.
        normal.SetBootMediaAction([] {});
        QVERIFY(button->isEnabled());

        CMainDlg fromMedia(media.path());
        fromMedia.show();
        QVERIFY(fromMedia.bootMediaMode());
        button = fromMedia.findChild<QPushButton*>(QStringLiteral("btn_makepe"));
        fromMedia.SetBootMediaAction([] {});
        QVERIFY(!button->isVisible() && !button->isEnabled());
    }

    void closingWhileATaskRunsAsksAndWaits() {
        CMainDlg window(QDir::tempPath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // At rest the window closes at once.
        window.close();
        QVERIFY(!window.isVisible());
        window.show();

        // Marks a copy as running and installs a stopper that counts its calls.
        SetTaskPhase(kCopyRunning);
        int stops = 0;
        SetTaskStopper([&stops] { ++stops; });
        QStringList seen;
        // Answering button2nd to the force-exit question keeps the window open and leaves the
        // stopper uncalled.
        tavuitest::ClickInNextDialog("button2nd", &seen);
        window.close();
        QVERIFY(seen.contains(Tr("noticeForceExit")));
        QVERIFY(window.isVisible());
        QCOMPARE(stops, 0);

        // Accepting through the title-bar close button calls the stopper once. The window stays
        // open until the phase returns to kNoTask.
        tavuitest::ClickInNextDialog("button1st");
        window.findChild<QToolButton*>(QStringLiteral("btn_close"))->click();
        QCOMPARE(stops, 1);
        QVERIFY(window.isVisible());  // still there until the task has ended
        // One turn of the event loop shows the window does not close on the next event alone.
        QApplication::processEvents();
        QVERIFY(window.isVisible());
        SetTaskPhase(kNoTask);  // the task ends when the test says, not after a delay
        // After the phase is cleared, the test polls for up to 30 s for the window to hide.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        QCOMPARE(CurrentTaskPhase(), kNoTask);
    }

    void menusDoWhatTheySay() {
        CMainDlg window(QDir::tempPath());
        QStringList opened;
        // The opener is replaced, so links are only recorded, never opened.
        window.SetUrlOpener([&opened](const QString& url) { opened << url; });
        std::unique_ptr<QMenu> common = window.MakeCommonMenu();
        QStringList items;
        // Each item is written as text=data, for example "Home=200". The data is the item's menu
        // command number.
        for (QAction* a : common->actions()) items << a->text() + QLatin1Char('=') + a->data().toString();
        QCOMPARE(items, QStringList({"Home=200", "Help=201", "About=202"}));
        common->actions()[0]->trigger();
        common->actions()[1]->trigger();
        // The logo button opens the home link too, giving three links in order.
        window.findChild<QToolButton*>(QStringLiteral("btn_logo"))->click();
        QCOMPARE(opened, QStringList({Tr("home_url"), Tr("help_url"), Tr("home_url")}));

        QStringList seen;
        tavuitest::ClickInNextDialog("btn_ok", &seen);
        common->actions()[2]->trigger();
        // The dialog handler records the About dialog's object name as the first entry of seen.
        QCOMPARE(seen.value(0), QStringLiteral("dlg_about"));

        // 203 matches no item, so the count of opened links stays at three.
        window.MenuCommand(203);  // an unused number does nothing
        QVERIFY(opened.size() == 3);
    }

    // Switching the language changes every text in sight, shows no key,
    // and the language menu then checks the new language.
    void languageSwitchTranslatesEverything() {
        // The string tables become sets for membership checks.
        const tavuitest::StringTables tables = tavuitest::ReadStringTables();
        const QSet<QString> keys(tables.keys.begin(), tables.keys.end());
        const QSet<QString> english(tables.english.begin(), tables.english.end());
        const QSet<QString> chinese(tables.chinese.begin(), tables.chinese.end());

        CMainDlg window(QDir::tempPath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tab_main"));
        // before holds the English visible texts, one list per tab index.
        QList<QStringList> before;
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            before << tavuitest::VisibleTexts(&window);
        }

        // Through the menu, as a person does.
        std::unique_ptr<QMenu> menu = window.MakeLanguageMenu();
        // The first item carries kMenuLanguage. Its submenu lists English then Chinese, and
        // English starts checked.
        QMenu* languages = menu->actions()[0]->menu();
        QCOMPARE(menu->actions()[0]->data().toInt(), int(kMenuLanguage));
        QVERIFY(languages->actions()[0]->isChecked());
        languages->actions()[1]->trigger();
        QCOMPARE(CurrentLanguage(), kChinese);
        QApplication::processEvents();  // the windows hear of it on the next turn
        // A menu built after the switch must show Chinese checked.
        QVERIFY(window.MakeLanguageMenu()->actions()[0]->menu()->actions()[1]->isChecked());

        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            const QStringList after = tavuitest::VisibleTexts(&window);
            // Equal counts let the texts be compared position by position with the English ones.
            QCOMPARE(after.size(), before[t].size());
            for (int i = 0; i < after.size(); ++i) {
                // No visible text may be a bare key, unless that key is also an English text.
                QVERIFY2(!keys.contains(after[i]) || english.contains(after[i]), qPrintable(after[i]));
                // Every English text except the program's name must have changed into a text from
                // the Chinese table.
                if (english.contains(before[t][i]) && before[t][i] != QLatin1String("Tavolin"))
                    QVERIFY2(after[i] != before[t][i] && chinese.contains(after[i]), qPrintable(before[t][i] + QLatin1String(" / ") + after[i]));
            }
            // Texts built from the tables (the disk column) change too.
            QVERIFY(after.contains(Tr("diskNumber").arg(0)));
            QVERIFY(after.contains(Tr("dynamic")));
        }
        // Switching back must restore exactly the English texts of the first tab.
        window.SwitchLanguage(kEnglish);
        QApplication::processEvents();
        tabs->setCurrentIndex(0);
        QCOMPARE(tavuitest::VisibleTexts(&window), before[0]);
    }

    // Every control is reached with Tab, in the order of the page, and
    // tells a screen reader its name.
    void keyboardReachesEveryControlWithAName() {
        CMainDlg window(QDir::tempPath());
        window.show();
        // The window must be active for focus and key presses to reach it.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tab_main"));
        const QList<QStringList> expected = {
            {"radio_volume_copy", "disk_list_view_copy", "cbx_source", "cbx_destination", "btn_start_copy"},
            {"radio_volume_backup", "disk_list_view_backup", "edit_backup_path", "btn_sel_backup_path", "btn_share_backup_path",
             "btn_start_backup"},
            {"edit_restore_path", "btn_sel_restore_file", "btn_share_restore_file", "btn_browse_restore_file",
             "disk_list_view_restore",
             "btn_start_restore"},
        };
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            // Each tab's walk starts from the logo, the first control of the shared header.
            window.findChild<QWidget*>(QStringLiteral("btn_logo"))->setFocus();
            QStringList order;
            // The walk stops when focus returns to the first control recorded, so each control
            // appears once. The cap of 20 presses ends a walk whose focus never comes back.
            for (int i = 0; i < 20; ++i) {
                QWidget* focus = QApplication::focusWidget();
                QVERIFY(focus != nullptr);
                if (!order.isEmpty() && focus->objectName() == order.first()) break;
                order << focus->objectName();
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(focus);
                QVERIFY(a != nullptr);
                // An empty accessible name fails with the control's object name as the message.
                QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(focus->objectName()));
                QTest::keyClick(focus, Qt::Key_Tab);
            }
            // The header controls come first on every tab, followed by that page's expected[t]
            // order.
            QStringList header = {"btn_logo", "btn_makepe", "btn_menu", "btn_menu2", "btn_min", "btn_close", "qt_tabwidget_tabbar"};
            QCOMPARE(order.mid(0, header.size()), header);
            QCOMPARE(order.mid(header.size()), expected[t]);
        }
    }
};

TAV_UI_TEST(ShellTest)
#include "shell_test.moc"
