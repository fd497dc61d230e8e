// The partition list and the pages' choices against real loop disks, read
// back with blockdev, blkid and an ntfs-3g mount.
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <sys/statvfs.h>

#include "support/system.h"
#include "ui/copy_handler.h"
#include "ui/backup_handler.h"
#include "ui/main_window.h"
#include "ui/partition_list_model.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/ui_disks.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

// Runs the command through tavtest::Run and keeps its captured output without trailing newlines
// and blanks, so that "1048576\n" from blockdev parses with stoull and "ntfs\n" from blkid
// compares equal to "ntfs". The command's exit status is not looked at.
std::string Output(const std::vector<std::string>& argv) {
    std::string out;
    tavtest::Run(argv, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Free bytes as ntfs-3g counts them.
std::uint64_t NtfsFree(const std::string& device, const std::string& mountPoint) {
    // The mount object stays alive until the function returns, so statvfs reads the mounted NTFS
    // volume and not the empty mount-point directory.
    tavtest::NtfsMount mount(device, mountPoint, true);
    struct statvfs st {};
    // If the mount or statvfs fails, the result is ~0ull, which makes the caller's size comparison
    // fail rather than match a zero.
    if (!mount.ok() || ::statvfs(mountPoint.c_str(), &st) != 0) return ~0ull;
    // Free bytes are free blocks times fragment size, e.g. 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
}

}  // namespace

// disks_ owns the loop disks for the whole class; mbr_ and gpt_ point into it and are valid only
// between initTestCase and cleanupTestCase.
class PartitionListTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavuitest::UiDisks> disks_;
    tavtest::LoopDisk* mbr_ = nullptr;
    tavtest::LoopDisk* gpt_ = nullptr;
    std::string scratch_;

private slots:
    void initTestCase() {
        // A QSKIP here skips every test function of the class, so none of them runs with null disk
        // pointers.
        if (!tavtest::IsRoot()) QSKIP("loop disks need root");
        disks_ = std::make_unique<tavuitest::UiDisks>();
        QVERIFY(disks_->ok());
        mbr_ = &disks_->mbr();
        gpt_ = &disks_->gpt();
        // scratch_ is the mount point NtfsFree uses for every NTFS partition, one mount at a time.
        scratch_ = disks_->dir() / "free";
    }
    void cleanupTestCase() { disks_.reset(); }

    void rowsShowWhatTheDisksHold() {
        CMainDlg window(QDir::tempPath());
        QTableView* view = window.findChild<QTableView*>(QStringLiteral("disk_list_view_copy"));
        CPartitionListViewAdapter* adapter = AdapterOf(view);
        QVERIFY(adapter != nullptr);
        // One row per volume the copy page holds, whatever the disks are.
        QCOMPARE(adapter->rowCount(), int(window.copyPage()->volumes().size()));
        QStringList headers;
        for (int c = 0; c < adapter->columnCount(); ++c) headers << adapter->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headers, QStringList({"HD No", "Drive Letter", "Total Size", "Free Size", "File System"}));
        QCOMPARE(view->verticalHeader()->defaultSectionSize(), 38);

        // -2 matches no disk number, since every listed entry is checked to be >= 0. The MBR's
        // first partition comes first in the loop, so mbrDisk is set before the second partition
        // and the GPT partition are compared with it.
        int mbrDisk = -2;
        for (const std::string& device : {mbr_->Part(1), mbr_->Part(2), gpt_->Part(1)}) {
            int row = -1;
            // The row is found by device path; if it is absent, row stays -1 and the QVERIFY2
            // names the device.
            for (int r = 0; r < adapter->rowCount(); ++r)
                if (adapter->Items()[r].devicePath == device) row = r;
            QVERIFY2(row >= 0, device.c_str());
            const tav::VolumeEntry& e = adapter->Items()[row];
            // Reads the display text of column c in the found row.
            auto cell = [&](int c) { return adapter->index(row, c).data().toString(); };

            QVERIFY(e.diskNumber >= 0);
            QCOMPARE(cell(0), QStringLiteral("HD %1").arg(e.diskNumber));
            if (device == mbr_->Part(1)) mbrDisk = e.diskNumber;
            if (device == mbr_->Part(2)) QCOMPARE(e.diskNumber, mbrDisk);
            if (device == gpt_->Part(1)) QVERIFY(e.diskNumber != mbrDisk);

            // The letter and the device, side by side.
            QVERIFY(!e.rootPath.empty());
            QCOMPARE(cell(1), QString::fromStdString(e.rootPath + "  " + device));
            // blockdev gives the size in bytes, and the Total Size cell must be that number
            // formatted by the same SizeText the adapter uses.
            const std::uint64_t size = std::stoull(Output({"blockdev", "--getsize64", device}));
            QCOMPARE(cell(2), CPartitionListViewAdapter::SizeText(size));

            // -p makes blkid probe the device itself, so the type does not depend on its cache.
            const std::string type = Output({"blkid", "-p", "-o", "value", "-s", "TYPE", device});
            if (type == "ntfs") {
                QCOMPARE(cell(4), QStringLiteral("NTFS"));
                QCOMPARE(cell(3), CPartitionListViewAdapter::SizeText(NtfsFree(device, scratch_)));
            } else {
                // Every partition that is not NTFS must be FAT, and for FAT the file-system column
                // shows blkid's VERSION value instead of a fixed name.
                QCOMPARE(type, std::string("vfat"));
                QCOMPARE(cell(4), QString::fromStdString(Output({"blkid", "-p", "-o", "value", "-s", "VERSION", device})));
            }
        }
    }

    void selectionIsTheClickedRow() {
        CMainDlg window(QDir::tempPath());
        window.show();
        // Clicks land by geometry, so the window must be painted before visualRect means anything.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Tab 2 is the restore page, whose list is examined here.
        window.findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(2);
        QTableView* view = window.findChild<QTableView*>(QStringLiteral("disk_list_view_restore"));
        CPartitionListViewAdapter* adapter = AdapterOf(view);
        QCOMPARE(adapter->SelectedIndex(), -1);
        QVERIFY(adapter->SelectedEntry().rootPath.empty());
        // Tabbing into the list chooses nothing.
        view->setFocus();
        QCOMPARE(adapter->SelectedIndex(), -1);

        const int last = adapter->rowCount() - 1;
        // Scrolling first keeps the last row's rectangle inside the viewport, so the click reaches
        // that row.
        view->scrollTo(adapter->index(last, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(adapter->index(last, 2)).center());
        QCOMPARE(adapter->SelectedIndex(), last);
        QCOMPARE(adapter->SelectedEntry().devicePath, adapter->Items()[last].devicePath);
        // The Up key moves the selection one row back, and SelectedIndex follows it.
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(adapter->SelectedIndex(), last - 1);

        // A refresh makes a new list with nothing selected.
        window.restorePage()->Refresh();
        // The adapter is fetched again because Refresh builds a new list.
        QCOMPARE(AdapterOf(view)->SelectedIndex(), -1);
    }

    // The copy page lists every lettered volume as the source and all but
    // the running system's as the destination, naming the device beside
    // the letter. Only the volumes blkid finds NTFS or BitLocker on can be
    // chosen as the source; the others are greyed with the reason, and the
    // first that can is chosen.
    void copyChoicesComeFromTheList() {
        CMainDlg window(QDir::tempPath());
        const auto& volumes = window.copyPage()->volumes();
        auto* source = window.findChild<QComboBox*>(QStringLiteral("cbx_source"));
        auto* destination = window.findChild<QComboBox*>(QStringLiteral("cbx_destination"));
        QStringList wantSource, wantDestination;
        std::vector<bool> wantOffered;
        for (const tav::VolumeEntry& e : volumes) {
            // Volumes without a letter appear in neither box, so the wanted lists and wantOffered
            // stay index-aligned with the source combo.
            if (e.rootPath.empty()) continue;
            wantSource << VolumeChoiceText(e);
            const std::string type = Output({"blkid", "-p", "-o", "value", "-s", "TYPE", e.devicePath});
            wantOffered.push_back(type == "ntfs" || type == "BitLocker");
            if (!e.systemMark) wantDestination << VolumeChoiceText(e);
        }
        QStringList gotDestination;
        QCOMPARE(source->count(), wantSource.size());
        int firstOffered = -1;
        for (int i = 0; i < source->count(); ++i) {
            // Only the prefix is compared, so a source item's text may carry more after the
            // volume's choice text.
            QVERIFY2(source->itemText(i).startsWith(wantSource[i]), qPrintable(source->itemText(i)));
            const bool offered = (source->model()->flags(source->model()->index(i, 0)) & Qt::ItemIsEnabled) != 0;
            QVERIFY2(offered == wantOffered[i], qPrintable(source->itemText(i)));
            // A greyed item must carry its reason as a tooltip and an offered one none, so the
            // tooltip's emptiness equals the enabled flag.
            QCOMPARE(source->itemData(i, Qt::ToolTipRole).toString().isEmpty(), offered);
            if (offered && firstOffered < 0) firstOffered = i;
        }
        for (int i = 0; i < destination->count(); ++i) gotDestination << destination->itemText(i);
        QCOMPARE(gotDestination, wantDestination);
        QCOMPARE(destination->currentIndex(), -1);
        // Only the first enabled item is preselected; it is -1 when none is offered.
        QCOMPARE(source->currentIndex(), firstOffered);
        QVERIFY(wantSource.join(QLatin1Char(' ')).contains(QString::fromStdString(gpt_->Part(1))));
        // The FAT partition of the MBR disk is among the greyed ones.
        const int fat = source->findText(QString::fromStdString(mbr_->Part(2)), Qt::MatchContains);
        QVERIFY(fat >= 0);
        QVERIFY(!(source->model()->flags(source->model()->index(fat, 0)) & Qt::ItemIsEnabled));
    }
};

TAV_UI_TEST(PartitionListTest)
#include "partition_list_test.moc"
