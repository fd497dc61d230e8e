// What each page refuses and asks before it starts anything: the notice
// or question shown, what the page looks like afterwards, and that no task
// started (nothing was written). The volumes are a made-up list; where a
// task does start, on devices that do not exist, it is refused before it
// writes and says so.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "engine/image_format.h"
#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/main_window.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/task_phase.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::Answer;
using tavuitest::DialogScript;

namespace {

// 1 << 30 = 1073741824 bytes.
constexpr std::uint64_t kGiB = 1ull << 30;

// Every fake volume has 10 GiB with 4 GiB free, 4096-byte clusters and NTFS. Only the fields
// passed in vary; disk -1 is the "no known disk" case used by Machine.
tav::VolumeEntry Volume(const char* root, const char* device, int disk, int style, int mbrKind, int gptFat) {
    tav::VolumeEntry e;
    e.rootPath = root;
    e.devicePath = device;
    e.diskNumber = disk;
    e.partitionStyle = style;
    e.mbrKind = static_cast<std::uint8_t>(mbrKind);
    e.gptFatMark = static_cast<std::uint8_t>(gptFat);
    e.totalBytes = 10 * kGiB;
    e.totalFreeBytes = 4 * kGiB;
    e.bytesPerCluster = 4096;
    e.fileSystemName = "NTFS";
    return e;
}

// The inventory the fake source returns. Tests edit it to make the next inventory differ from what
// the page shows.
std::vector<tav::VolumeEntry> g_volumes;
// Counts calls to the fake inventory source, so a test can tell whether a refusal came before or
// after a fresh inventory.
int g_inventories = 0;
// When true, the fake Windows probe reports a Windows on /dev/fake1 only.
bool g_windowsOnFake1 = false;

// The row order matters: the list views are selected by row (0 C, 1 D, 2 E, 3 F, 4 letterless),
// and the cases in choicesHoldWhileOtherDisksComeAndGo erase by index.
std::vector<tav::VolumeEntry> Machine() {
    return {Volume("C:\\", "/dev/fake1", 0, tav::kStyleMbr, 1, 0),   // a Windows, when the test says so
            Volume("D:\\", "/dev/fake2", 1, tav::kStyleMbr, 1, 0),   // a fine destination
            Volume("E:\\", "/dev/fake3", -1, tav::kStyleMbr, 0, 0),  // on no known disk
            Volume("F:\\", "/dev/fake4", 2, tav::kStyleGpt, 0, 2),   // GPT without a FAT partition
            Volume("", "/dev/fake5", 1, tav::kStyleMbr, 2, 0)};       // no letter
}

// Matches each item's data, not its text, against the root path. It returns -1 when the root is
// absent, and setCurrentIndex(-1) leaves the box with nothing chosen.
int IndexOf(QComboBox* box, const char* root) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toString() == QLatin1String(root)) return i;
    return -1;
}

// A short name for Tr, so expected texts stay readable in the scripts.
QString A(const char* key) { return Tr(key); }

}  // namespace

class PageRulesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CMainDlg> window_;
    QTemporaryDir dir_;

    // Combo, Button and Edit look widgets up by object name on the whole window.
    QComboBox* Combo(const char* name) { return window_->findChild<QComboBox*>(QLatin1String(name)); }
    QPushButton* Button(const char* name) { return window_->findChild<QPushButton*>(QLatin1String(name)); }
    QLineEdit* Edit(const char* name) { return window_->findChild<QLineEdit*>(QLatin1String(name)); }
    // A negative row clears the selection, which is how the tests reach the "nothing selected"
    // refusals.
    void Select(const char* list, int row) {
        auto* view = window_->findChild<QTableView*>(QLatin1String(list));
        if (row < 0) view->clearSelection();
        else view->selectRow(row);
    }
    // Runs a page's Start against a script of dialogs and checks that no
    // task is left behind.
    void Expect(const char* what, const std::function<void()>& start, std::vector<Answer> answers) {
        // The script must exist before start() runs so it sees the first dialog the page raises.
        DialogScript script(std::move(answers));
        start();
        // Waits up to 15 seconds for every scripted answer to be used. A failure message names the
        // case and the script's mismatch.
        QTRY_VERIFY2_WITH_TIMEOUT(script.Done(), qPrintable(QString::fromLatin1(what) + QLatin1String(": ") + script.Mismatch()), 15000);
        // Runs pending events once more before Mismatch is read a final time.
        QApplication::processEvents();
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(QString::fromLatin1(what) + QLatin1String(": ") + script.Mismatch()));
        // Whether the page refused, the person declined, or a task started and was refused, no
        // page may still hold a task afterwards.
        QTRY_VERIFY2(window_->copyPage()->task() == nullptr && window_->backupPage()->task() == nullptr &&
                     window_->restorePage()->task() == nullptr,
                 what);
    }
    // Writes a file holding only an encoded image header: source letter C, 4096-byte clusters, and
    // the system flag as asked. It is named system.tvb or data.tvb, so a later call with the other
    // flag does not overwrite it.
    QString ImageFile(bool system) {
        tav::BackupImageHeader h;
        h.sourceLetter = 'C';
        h.systemFlag = system ? 1 : 0;
        h.bytesPerCluster = 4096;
        const auto bytes = tav::EncodeImageHeader(h);
        const QString path = dir_.filePath(system ? QStringLiteral("system.tvb") : QStringLiteral("data.tvb"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

private slots:
    // Runs before each test. The fake inventory and Windows probe are installed before the window
    // is created, so its first inventory already comes from g_volumes.
    void init() {
        g_volumes = Machine();
        g_inventories = 0;
        g_windowsOnFake1 = false;
        SetInventorySource([] {
            ++g_inventories;
            return g_volumes;
        });
        // True only for /dev/fake1, and only while g_windowsOnFake1 is set.
        SetWindowsProbe([](const tav::VolumeEntry& e) { return g_windowsOnFake1 && e.devicePath == "/dev/fake1"; });
        window_ = std::make_unique<CMainDlg>(dir_.path());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Destroys the window before removing the hooks it may still call. It resets the phase so a
    // test that stopped early does not leave the next one seeing a busy task.
    void cleanup() {
        window_.reset();
        SetInventorySource(nullptr);
        SetWindowsProbe(nullptr);
        SetTaskPhase(kNoTask);
    }

    void copyPage() {
        QComboBox* source = Combo("cbx_source");
        QComboBox* destination = Combo("cbx_destination");
        auto start = [this] { Button("btn_start_copy")->click(); };
        auto* system = window_->findChild<QCheckBox*>(QStringLiteral("check_system"));
        // Taken after the window filled its lists, to prove the first refusals below take no new
        // inventory.
        const int inventories = g_inventories;

        SetTaskPhase(kBackupRunning);  // another page's task comes first, before any other check
        Expect("busy", start, {{A("copyThreadIsRunning"), "button1st"}});
        SetTaskPhase(kNoTask);

        // With no source chosen, the page asks for one.
        source->setCurrentIndex(-1);
        Expect("no source", start, {{A("choosesource"), "button1st"}});
        source->setCurrentIndex(IndexOf(source, "C:\\"));
        Expect("no destination", start, {{A("choosedestance"), "button1st"}});
        destination->setCurrentIndex(IndexOf(destination, "C:\\"));
        Expect("the same twice", start, {{A("destEqualSour"), "button1st"}});
        // The busy check and the three choice refusals above all happen before any fresh
        // inventory.
        QCOMPARE(g_inventories, inventories);  // refused before the inventory is taken again

        // A volume went away since the lists were filled.
        destination->setCurrentIndex(IndexOf(destination, "D:\\"));
        // Drops the letterless volume, which lies on D's disk 1, so the fresh inventory no longer
        // matches the shown one.
        g_volumes.pop_back();
        Expect("changed", start, {{A("partitionInfoHaveChanged"), "button1st"}});
        // After the refusal the page was filled again, and D is no longer chosen.
        QCOMPARE(destination->currentIndex(), -1);  // the page was filled again, nothing chosen
        g_volumes = Machine();
        // Restores the full list so later steps start from matching lists.
        window_->copyPage()->Refresh();

        // A disk nobody chose comes and goes: the choices still hold.
        source->setCurrentIndex(IndexOf(source, "C:\\"));
        destination->setCurrentIndex(IndexOf(destination, "D:\\"));
        // A new disk 7 touches neither chosen disk (0 and 1), so no refusal is given and the final
        // question appears.
        g_volumes.push_back(Volume("", "/dev/usb1", 7, tav::kStyleMbr, 1, 0));
        Expect("another disk came", start,
               {{A("confirmcopy").arg(QStringLiteral("C (/dev/fake1)"), QStringLiteral("D (/dev/fake2)")), "button2nd"}});
        g_volumes = Machine();

        source->setCurrentIndex(IndexOf(source, "C:\\"));
        destination->setCurrentIndex(IndexOf(destination, "E:\\"));
        // E lies on disk -1, so it cannot become a system volume; declining ends the start.
        Expect("no known disk, declined", start, {{A("cannotAsSystem"), "button2nd"}});

        // A Windows: accepting goes on as a copy of data, then the last question.
        g_windowsOnFake1 = true;
        // With Windows on C, accepting the cannotAsSystem question moves on to a last question
        // naming C. The system box stays unchecked, so the copy goes on as data.
        Expect("no known disk, accepted", start,
               {{A("cannotAsSystem"), "button1st"}, {QStringLiteral("C (/dev/fake1)"), "button2nd"}});
        QVERIFY(!system->isChecked());

        destination->setCurrentIndex(IndexOf(destination, "F:\\"));
        Expect("GPT without FAT, declined", start, {{A("GPTsplitFAT"), "button2nd"}});
        g_windowsOnFake1 = false;
        // Without Windows on C, the GPT destination gives no GPTsplitFAT question; the format
        // notice for F is shown instead.
        Expect("GPT without FAT, data", start, {{A("noticeFormatDisk").arg(QStringLiteral("F (/dev/fake4)")), "button2nd"}});

        // The question names both volumes by letter and device, and that the
        // destination will be formatted.
        g_windowsOnFake1 = true;
        destination->setCurrentIndex(IndexOf(destination, "D:\\"));
        Expect("confirmation declined", start,
               {{A("confirmcopy").arg(QStringLiteral("C (/dev/fake1)"), QStringLiteral("D (/dev/fake2)")), "button2nd"}});
        // A Windows source and an MBR destination on a known disk check the system box.
        QVERIFY(system->isChecked());

        // Accepted: the copy starts, and is refused before it writes: the
        // devices do not exist. The reason is shown and the page is usable.
        Expect("started on devices that are not there", start,
               {{A("confirmcopy").arg(QStringLiteral("C (/dev/fake1)"), QStringLiteral("D (/dev/fake2)")), "button1st"},
                {A("taskRefused").arg(QStringLiteral("cannot look at /dev/fake1")), "button1st"}});
        // After the refusal the page is usable again: Start is on and Cancel is off.
        QVERIFY(Button("btn_start_copy")->isEnabled() && !Button("btn_cancel_copy")->isEnabled());
    }

    // A locked BitLocker source (a volume Windows encrypted) asks for its
    // key before the last question, which then says the copy is not
    // encrypted; declining the key offers the sector-by-sector copy, and
    // the last question says that stays encrypted.
    void copyPageBitLockerSource() {
        // TAVOLIN_WINDOWS_VOLUMES is a build-time directory; without the packed image the test is
        // skipped.
        const QString packed = QStringLiteral(TAVOLIN_WINDOWS_VOLUMES "/bitlocker/password-xts128.img.gz");
        if (!QFileInfo::exists(packed)) QSKIP("no BitLocker volumes");
        const QString image = dir_.filePath(QStringLiteral("bitlocker.img"));
        // The paths are passed as positional parameters $1 and $2 ("unpack" fills $0), so they are
        // not parsed as shell text.
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gunzip -c \"$1\" > \"$2\""),
                                                          QStringLiteral("unpack"), packed, image}),
                 0);
        // The locked volume's device is the unpacked image file. It has a letter on disk 3, no
        // cluster size, and the BitLocker file system name.
        tav::VolumeEntry locked = Volume("G:\\", "", 3, tav::kStyleMbr, 1, 0);
        locked.devicePath = image.toStdString();
        locked.fileSystemName = "BitLocker";
        locked.bytesPerCluster = 0;
        locked.bitLocker = tav::BitLockerLock::kLocked;
        g_volumes.push_back(locked);
        window_->copyPage()->Refresh();
        QComboBox* source = Combo("cbx_source");
        // A locked source is marked in its combo text with the bitlockerLocked string.
        QVERIFY(source->itemText(IndexOf(source, "G:\\")).contains(A("bitlockerLocked")));
        source->setCurrentIndex(IndexOf(source, "G:\\"));
        Combo("cbx_destination")->setCurrentIndex(IndexOf(Combo("cbx_destination"), "D:\\"));
        auto start = [this] { Button("btn_start_copy")->click(); };
        // Types the password into the key dialog's edit_secret field before btn_unlock is clicked.
        const auto typePassword = [](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("edit_secret")), QStringLiteral("password12!@"));
        };
        // The key dialog is scripted with an empty expected text and answered through its own
        // buttons, btn_unlock or btn_decline.
        Expect("BitLocker, unlocked", start,
               {{QString(), "btn_unlock", typePassword}, {A("bitlockerNotEncrypted"), "button2nd"}});
        // Only 12 characters from index 3 of bitlockerOfferRaw are expected in the raw-copy offer.
        Expect("BitLocker, declined", start,
               {{QString(), "btn_decline"}, {A("bitlockerOfferRaw").mid(3, 12), "button1st"},
                {A("bitlockerRawNote"), "button2nd"}});
    }

    void backupPage() {
        // Tab 1 is the backup page.
        window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(1);
        auto start = [this] { Button("btn_start_backup")->click(); };
        // The default name is a fixed prefix, the date as yyyyMMdd, then ".tvb".
        QCOMPARE(DefaultImageName(QDate(2026, 12, 4)), QStringLiteral("Orbelane20261204.tvb"));

        g_volumes.pop_back();
        // Even with a copy running, a changed inventory is reported before the busy notice.
        SetTaskPhase(kCopyRunning);  // the changed inventory is told first, even then
        Expect("changed", start, {{A("partitionInfoHaveChanged"), "button1st"}});
        // The first Start refilled the page, so the second one reaches the busy check.
        Expect("busy", start, {{A("backupThreadIsRunning"), "button1st"}});
        SetTaskPhase(kNoTask);
        g_volumes = Machine();
        window_->backupPage()->Refresh();

        Select("disk_list_view_backup", -1);
        Expect("nothing selected", start, {{A("choosesource"), "button1st"}});
        Select("disk_list_view_backup", 0);
        Edit("edit_backup_path")->setText(QStringLiteral("/tm"));
        // "/tm" is refused as a backup path, so the page asks for one.
        Expect("short path", start, {{A("setBackupPath"), "button1st"}});
        const QString image = dir_.filePath(QStringLiteral("c.tvb"));
        Edit("edit_backup_path")->setText(image);
        Expect("confirmation", start, {{A("confirmBackup").arg(QStringLiteral("C (/dev/fake1)"), image), "button2nd"}});
        Select("disk_list_view_backup", 4);
        // For the letterless volume the question gets 10240 first, which equals its 10 GiB counted
        // in MiB.
        Expect("a volume without letter", start,
               {{A("confirmBackupNull").arg(10240).arg(image), "button2nd"}});
        // Every confirmation was declined, so no image file was written.
        QVERIFY(!QFile::exists(image));
    }

    // "Network share..." on both pages: cancelled, nothing happens; an
    // address that cannot be used is told, and the path stays as it was.
    void networkShareButtons() {
        // One row per page: its tab, its share button and the path edit that a share would fill.
        struct PageButton {
            int tab;
            const char* button;
            const char* path;
        };
        for (const PageButton& p : {PageButton{1, "btn_share_backup_path", "edit_backup_path"},
                                    PageButton{2, "btn_share_restore_file", "edit_restore_path"}}) {
            window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(p.tab);
            Edit(p.path)->setText(QStringLiteral("/keep/me.tvb"));
            auto click = [this, &p] { Button(p.button)->click(); };
            // Declining the explanation dialog ends it with nothing asked further.
            Expect("cancelled", click, {{A("shareExplain"), "button2nd"}});
            auto typeAddress = [](QDialog* d) {
                // The address "//host" with user "ann" cannot be used. The page then reports
                // shareFailed, with an empty argument in this case.
                d->findChild<QLineEdit*>(QStringLiteral("edit_share_address"))->setText(QStringLiteral("//host"));
                d->findChild<QLineEdit*>(QStringLiteral("edit_share_user"))->setText(QStringLiteral("ann"));
            };
            Expect("unusable address", click,
                   {{A("shareExplain"), "button1st", typeAddress}, {A("shareFailed").arg(QString()), "button1st"}});
            // Neither outcome touches the path already typed.
            QCOMPARE(Edit(p.path)->text(), QStringLiteral("/keep/me.tvb"));
        }
    }

    void restorePage() {
        window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(2);
        CRestoreHandler* page = window_->restorePage();
        auto* system = window_->findChild<QCheckBox*>(QStringLiteral("check_system_restore"));
        auto start = [this] { Button("btn_start_restore")->click(); };

        SetTaskPhase(kCopyRunning);
        Expect("busy", start, {{A("restoreThreadIsRunning"), "button1st"}});
        SetTaskPhase(kNoTask);
        Edit("edit_restore_path")->setText(QStringLiteral("/a"));
        // "/a" is refused as an image path before the file is looked at.
        Expect("short path", start, {{A("selectBackupPath"), "button1st"}});

        const QString notImage = dir_.filePath(QStringLiteral("notes.txt"));
        QFile f(notImage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
        f.close();
        // A 100-byte file of 'x' is not an image, so the system box stays unchecked and Start
        // reports backupFileError.
        page->SetImage(notImage);
        QVERIFY(!system->isChecked());
        Expect("no image", start, {{A("backupFileError"), "button1st"}});

        // A header with the system flag checks the system box.
        page->SetImage(ImageFile(true));
        QVERIFY(system->isChecked());
        Select("disk_list_view_restore", -1);
        Expect("no destination", start, {{A("choosedestance"), "button1st"}});
        Select("disk_list_view_restore", 4);
        // The letterless volume is refused like no destination at all.
        Expect("destination without letter", start, {{A("choosedestance"), "button1st"}});
        Select("disk_list_view_restore", 2);
        Expect("no known disk", start, {{A("cannotAsSystem"), "button2nd"}});
        Select("disk_list_view_restore", 3);
        Expect("GPT without FAT", start, {{A("GPTsplitFAT"), "button2nd"}});
        // A data image unchecks the box, so GPT without FAT only asks to confirm the partition
        // restore.
        page->SetImage(ImageFile(false));
        QVERIFY(!system->isChecked());
        Expect("GPT without FAT, data", start,
               {{A("confirmRestorePartition").arg(QStringLiteral("F (/dev/fake4)")), "button2nd"}});
        Select("disk_list_view_restore", 1);
        // D is confirmed and the restore starts. It is refused on the missing device with an empty
        // reason, and Start is enabled again.
        Expect("started on a device that is not there", start,
               {{A("noticeFormatDisk").arg(QStringLiteral("D (/dev/fake2)")), "button1st"},
                {A("taskRefused").arg(QString()), "button1st"}});
        QVERIFY(Button("btn_start_restore")->isEnabled());
    }

    // The choices hold while disks nobody chose come and go; any change to
    // the disks they lie on makes the person choose again.
    void choicesHoldWhileOtherDisksComeAndGo() {
        // shown is the list the page displays. with copies it and applies one change, so each case
        // differs from it in exactly that.
        const std::vector<tav::VolumeEntry> shown = Machine();
        auto with = [&](const std::function<void(std::vector<tav::VolumeEntry>&)>& change) {
            std::vector<tav::VolumeEntry> fresh = shown;
            change(fresh);
            return fresh;
        };
        // A disk plugged in before the others moves every number and letter.
        auto newDiskFirst = [](std::vector<tav::VolumeEntry>& v) {
            for (tav::VolumeEntry& e : v) {
                if (e.diskNumber >= 0) ++e.diskNumber;
                if (!e.rootPath.empty()) e.rootPath[0] = static_cast<char>(e.rootPath[0] + 1);
            }
            v.insert(v.begin(), Volume("C:\\", "/dev/usb1", 0, tav::kStyleMbr, 1, 0));
        };
        // The copy choice: source fake1 on disk 0 and destination fake2 on disk 1, which also
        // holds letterless fake5.
        const std::vector<std::string> copyChoice = {"/dev/fake1", "/dev/fake2"};
        // holds is the expected result of ChoicesStillHold. Changes on disks 0 and 1 break the
        // choice unless only the format changed. A choice on no known disk survives renumbering,
        // and an empty choice list breaks on any change. A list holding an empty device holds
        // while nothing changes, and a device never listed never holds.
        struct Case {
            const char* what;
            std::vector<tav::VolumeEntry> fresh;
            std::vector<std::string> chosen;
            bool holds;
        } cases[] = {
            {"nothing changed", shown, copyChoice, true},
            {"a disk came first", with(newDiskFirst), copyChoice, true},
            {"another disk went", with([](auto& v) { v.erase(v.begin() + 3); }), copyChoice, true},
            {"a volume on no known disk went", with([](auto& v) { v.erase(v.begin() + 2); }), copyChoice, true},
            {"a volume beside the destination went", with([](auto& v) { v.pop_back(); }), copyChoice, false},
            {"the destination went", with([](auto& v) { v.erase(v.begin() + 1); }), copyChoice, false},
            {"the destination was resized", with([](auto& v) { v[1].totalBytes += 4096; }), copyChoice, false},
            {"the destination moved", with([](auto& v) { v[1].startSector += 2048; }), copyChoice, false},
            {"the destination was formatted", with([](auto& v) { v[1].serialNumber ^= 1; v[1].fileSystemName = "FAT32"; }), copyChoice, true},
            {"a table of another style", with([](auto& v) { v[0].partitionStyle = tav::kStyleGpt; }), copyChoice, false},
            {"a volume came beside the source", with([](auto& v) { v.push_back(Volume("G:\\", "/dev/fake6", 0, tav::kStyleMbr, 1, 0)); }), copyChoice, false},
            {"a volume on no known disk, chosen", with(newDiskFirst), {"/dev/fake3"}, true},
            {"nothing chosen, a disk came", with(newDiskFirst), {}, false},
            {"nothing chosen, nothing changed", shown, {""}, true},
            {"a choice that was never listed", shown, {"/dev/elsewhere"}, false},
        };
        for (const Case& c : cases) QVERIFY2(ChoicesStillHold(shown, c.fresh, c.chosen) == c.holds, c.what);
    }

    // The cancel button of a page whose task is not running asks nothing.
    void cancelBelongsToThePageOfTheTask() {
        // An empty script records any dialog that appears into seen.
        DialogScript none({});
        SetTaskPhase(kBackupRunning);
        // With the backup page busy, Cancel on the copy and restore pages must ask nothing; 200 ms
        // leaves time for a dialog to show.
        window_->copyPage()->Cancel();
        window_->restorePage()->Cancel();
        QTest::qWait(200);
        QVERIFY(none.seen.isEmpty());
    }
};

TAV_UI_TEST(PageRulesTest)
#include "page_rules_test.moc"
