// What the pages offer and say from what the inventory found, on made-up
// machines: the Copy page greys the volumes it cannot copy (with the
// reason) and never picks one; a machine with no volume says which disks
// were found and why none gave a volume, with a Refresh button; locked
// BitLocker volumes are pointed at on the pages whose volumes are sources.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <cerrno>
#include <cstring>

#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/language.h"
#include "ui/list_notice.h"
#include "ui/main_window.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::DialogScript;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

tav::VolumeEntry Volume(const char* root, const char* device, const char* fileSystem) {
    tav::VolumeEntry e;
    e.rootPath = root;
    e.devicePath = device;
    e.diskNumber = 0;
    e.partitionStyle = tav::kStyleGpt;
    e.totalBytes = 20 * kGiB;
    e.fileSystemName = fileSystem;
    if (std::string(fileSystem) == "BitLocker") e.bitLocker = tav::BitLockerLock::kLocked;
    return e;
}

std::vector<tav::VolumeEntry> g_volumes;
std::vector<tav::ops::DiskFinding> g_disks;

tav::ops::DiskFinding Disk(const char* device, std::uint64_t bytes, int error, bool removable) {
    tav::ops::DiskFinding d;
    d.devicePath = device;
    d.bytes = bytes;
    d.openError = error;
    d.openProblem = error != 0 ? std::strerror(error) : "";
    d.removable = removable;
    return d;
}

bool Enabled(QComboBox* box, int index) {
    return (box->model()->flags(box->model()->index(index, 0)) & Qt::ItemIsEnabled) != 0;
}

}  // namespace

class VolumeNoticeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CMainDlg> window_;

    template <class T>
    T* Find(const QString& name) {
        return window_->findChild<T*>(name);
    }
    QComboBox* Source() { return Find<QComboBox>(QStringLiteral("cbx_source")); }
    void Open() {
        window_ = std::make_unique<CMainDlg>(QDir::tempPath());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The notice over a page's list as a person sees it on the page's tab
    // ("" when hidden).
    QString NoticeOn(TaskPage* page) {
        window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentWidget(page->root());
        QApplication::processEvents();
        return page->notice()->isVisible() ? page->notice()->Text() : QString();
    }
    // Opens the source list and clicks the item at `index`, as a person does.
    void ClickSource(int index) {
        QComboBox* box = Source();
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTRY_VERIFY(list->isVisible());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(index, 0)).center());
        if (list->isVisible()) box->hidePopup();  // a greyed item keeps the list open
        QTRY_VERIFY(!list->isVisible());
    }

private slots:
    void init() {
        InstallLanguage(kEnglish);
        g_disks.clear();
        SetInventorySource([] { return g_volumes; });
        SetDiskSurveySource([] { return g_disks; });
    }
    void cleanup() {
        window_.reset();
        SetInventorySource(nullptr);
        SetDiskSurveySource(nullptr);
        InstallLanguage(kEnglish);
    }

    // The Linux root (ext4, the running system's, listed first), a FAT
    // volume and one with no file system are shown greyed with the reason;
    // NTFS and BitLocker are offered, and the first of them is chosen.
    void theCopyPageOffersWhatItCanCopy() {
        tav::VolumeEntry root = Volume("C:\\", "/dev/vda1", "ext4");
        root.systemMark = 1;
        g_volumes = {root, Volume("D:\\", "/dev/sda1", "FAT32"), Volume("E:\\", "/dev/sda2", "NTFS"),
                     Volume("F:\\", "/dev/sda3", ""), Volume("G:\\", "/dev/sda4", "BitLocker")};
        Open();
        QComboBox* box = Source();
        QCOMPARE(box->count(), 5);
        const struct {
            int index;
            bool offered;
            QString shown;  // the file system the reason names
        } rows[] = {{0, false, QStringLiteral("ext4")},
                    {1, false, QStringLiteral("FAT32")},
                    {2, true, {}},
                    {3, false, Tr("noFileSystem")},
                    {4, true, {}}};
        for (const auto& row : rows) {
            QCOMPARE(Enabled(box, row.index), row.offered);
            const QString tip = box->itemData(row.index, Qt::ToolTipRole).toString();
            if (row.offered) {
                QVERIFY(tip.isEmpty());
                QCOMPARE(box->itemText(row.index), VolumeChoiceText(g_volumes[row.index]));
            } else {
                QCOMPARE(tip, Tr("notCopyableReason").arg(row.shown));
                QVERIFY(tip.contains(QStringLiteral("only NTFS volumes can be copied")));
                QVERIFY(box->itemText(row.index).endsWith(Tr("notCopyableNote").arg(row.shown)));
            }
        }
        QCOMPARE(box->currentIndex(), 2);  // not the system's ext4 listed first

        // A click on a greyed one changes nothing; the keys skip it.
        ClickSource(3);
        QCOMPARE(box->currentIndex(), 2);
        ClickSource(4);
        QCOMPARE(box->currentIndex(), 4);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentIndex(), 2);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentIndex(), 2);
        // The destinations are every volume but the running system's.
        QCOMPARE(Find<QComboBox>(QStringLiteral("cbx_destination"))->count(), 4);
        // Locked BitLocker beside an open NTFS volume: named below the rows
        // where they leave room; not on the page of destinations.
        QCOMPARE(NoticeOn(window_->copyPage()), Tr("someVolumesLocked").arg(QStringLiteral("G:\\ (/dev/sda4)")));
        QCOMPARE(NoticeOn(window_->restorePage()), QString());
        window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(0);

        // One that was chosen by other means is refused at the start, with the reason.
        box->setCurrentIndex(1);
        Find<QComboBox>(QStringLiteral("cbx_destination"))->setCurrentIndex(2);
        DialogScript script({{Tr("notCopyableReason").arg(QStringLiteral("FAT32")), "button1st"}});
        Find<QPushButton>(QStringLiteral("btn_start_copy"))->click();
        QTRY_VERIFY2(script.Done(), qPrintable(script.Mismatch()));
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QVERIFY(window_->copyPage()->task() == nullptr);
    }

    // Nothing to copy: none chosen, the page says so; every volume locked:
    // the source pages say to choose one and give its key.
    void nothingCopyableAndAllLocked() {
        g_volumes = {Volume("C:\\", "/dev/vda1", "ext4"), Volume("D:\\", "/dev/sda1", "FAT32")};
        Open();
        QCOMPARE(Source()->currentIndex(), -1);
        QCOMPARE(NoticeOn(window_->copyPage()), Tr("noCopyableVolume"));
        QCOMPARE(NoticeOn(window_->backupPage()), QString());
        DialogScript script({{Tr("choosesource"), "button1st"}});
        Find<QPushButton>(QStringLiteral("btn_start_copy"))->click();
        QTRY_VERIFY2(script.Done(), qPrintable(script.Mismatch()));

        g_volumes = {Volume("", "/dev/sda1", "FAT32"), Volume("C:\\", "/dev/sda3", "BitLocker"),
                     Volume("D:\\", "/dev/sdb1", "BitLocker")};
        window_.reset();
        Open();
        QCOMPARE(Source()->currentIndex(), 0);  // the first locked one: its key is asked at the start
        QCOMPARE(NoticeOn(window_->copyPage()), Tr("allVolumesLocked"));
        QCOMPARE(NoticeOn(window_->backupPage()), Tr("allVolumesLocked"));
        QCOMPARE(NoticeOn(window_->restorePage()), QString());
    }

    // No volume at all: each page says which disks were found and why
    // they gave none, and what to do; Refresh takes the volumes again for
    // every page. In Chinese too.
    void noVolumeSaysWhatWasFound_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("en") << int(kEnglish);
        QTest::newRow("zh") << int(kChinese);
    }
    void noVolumeSaysWhatWasFound() {
        QFETCH(int, language);
        InstallLanguage(static_cast<LanguageId>(language));
        g_volumes.clear();
        g_disks = {Disk("/dev/sda", 512 * kGiB, EACCES, false), Disk("/dev/sdb", 32 * kGiB, 0, true),
                   Disk("/dev/sdc", 2 * kGiB, 0, false)};
        Open();
        const QString said = NothingFoundText(g_disks);
        QVERIFY(said.startsWith(Tr("noVolumeFound")));
        for (const QString& part : {Tr("diskNoAccess").arg(QStringLiteral("/dev/sda"), QStringLiteral("512.00 GB"), Tr("accessDenied")),
                                    Tr("diskRemovable").arg(QStringLiteral("/dev/sdb"), QStringLiteral("32.00 GB")),
                                    Tr("diskNoVolume").arg(QStringLiteral("/dev/sdc"), QStringLiteral("2.00 GB")),
                                    Tr("adviceRunAsRoot")})
            QVERIFY2(said.contains(part), qPrintable(part));
        QVERIFY(!said.contains(Tr("adviceNoVolume")));
        for (TaskPage* page : {static_cast<TaskPage*>(window_->copyPage()), static_cast<TaskPage*>(window_->backupPage()),
                               static_cast<TaskPage*>(window_->restorePage())}) {
            window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentWidget(page->root());
            QTRY_VERIFY(page->notice()->isVisible());
            QCOMPARE(page->notice()->Text(), said);
            QVERIFY(page->notice()->refreshButton()->isVisible());
            QCOMPARE(page->notice()->refreshButton()->text(), Tr("refresh"));
        }
        // The language switched while shown: the notice follows.
        const LanguageId other = language == kEnglish ? kChinese : kEnglish;
        window_->SwitchLanguage(other);
        QTRY_COMPARE(window_->copyPage()->notice()->Text(), NothingFoundText(g_disks));
        QVERIFY(window_->copyPage()->notice()->Text() != said);
        window_->SwitchLanguage(static_cast<LanguageId>(language));

        // The disk became readable: Refresh on the Restore page fills all three.
        g_volumes = {Volume("C:\\", "/dev/sda1", "NTFS")};
        QTest::mouseClick(window_->restorePage()->notice()->refreshButton(), Qt::LeftButton);
        for (TaskPage* page : {static_cast<TaskPage*>(window_->copyPage()), static_cast<TaskPage*>(window_->backupPage()),
                               static_cast<TaskPage*>(window_->restorePage())}) {
            QCOMPARE(page->adapter()->rowCount(), 1);
            QVERIFY(!page->notice()->isVisibleTo(page->list()));
        }
        QCOMPARE(Source()->currentIndex(), 0);
    }

    // What is said of the disks, case by case.
    void theDisksFoundAndWhatToDo() {
        QCOMPARE(NothingFoundText({}), Tr("noDiskFound"));
        const QString failing = NothingFoundText({Disk("/dev/nvme0n1", kGiB, EIO, false)});
        QVERIFY(failing.contains(QString::fromLatin1(std::strerror(EIO))));
        QVERIFY(failing.endsWith(Tr("adviceDiskError")));
        const QString empty = NothingFoundText({Disk("/dev/sda", kGiB, 0, false), Disk("/dev/sdb", kGiB, 0, false)});
        QVERIFY(empty.contains(Tr("disksFound").arg(Tr("diskNoVolume").arg(QStringLiteral("/dev/sda"), QStringLiteral("1.00 GB")) +
                                                    QLatin1Char('\n') +
                                                    Tr("diskNoVolume").arg(QStringLiteral("/dev/sdb"), QStringLiteral("1.00 GB")))));
        QVERIFY(empty.endsWith(Tr("adviceNoVolume")));
    }
};

TAV_UI_TEST(VolumeNoticeTest)
#include "volume_notice_test.moc"
