// The Backup and Restore pages with whole disks, driven through their
// widgets (run under xvfb-run) on loop disks: the Backup page's switch to
// disks and the chosen disk pictured alone; a disk image chosen on the
// Restore page turning it to disks by itself, with the image's partitions
// to browse; a destination too small refused with the plan's reason; and a
// disk backed up by the Backup page and restored by the Restore page onto
// a larger disk (its question declined first, then held in the middle to
// show the partition it carries), whose table sfdisk reads and whose NTFS
// volume ntfsfix and ntfs-3g read back with the source's file.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <filesystem>

#include "ops/disk_listing.h"
#include "platform/fault_injection.h"
#include "support/faults.h"
#include "support/system.h"
#include "ui/backup_handler.h"
#include "ui/disk_plan_view.h"
#include "ui/main_window.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/task_phase.h"
#include "ui/ui_disks.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::DialogScript;

namespace {

std::string Out(const std::vector<std::string>& argv, int* status = nullptr) {
    std::string out;
    const int s = tavtest::Run(argv, &out);
    if (status) *status = s;
    return out;
}

}  // namespace

// Stands in for the desktop's file manager: the folders it is asked to open.
class FolderCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

class DiskImagePagesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavuitest::UiDisks> disks_;
    std::unique_ptr<tavtest::LoopDevice> big_, small_;
    std::string sourceFile_, mbrFile_;  // the sha256 of the file on the GPT disk's NTFS volume, on the MBR disk's
    std::string mbrImage_;  // the MBR disk's image, made by the command line
    std::unique_ptr<CMainDlg> window_;
    tavtest::TransferGate gate_;

    template <class T>
    T* Find(const char* name) {
        return window_->findChild<T*>(QLatin1String(name));
    }
    CBackupHandler* backup() { return window_->backupPage(); }
    CRestoreHandler* restore() { return window_->restorePage(); }
    void Tab(int index) {
        auto* tabs = Find<QTabWidget>("tab_main");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
        QCOMPARE(tabs->currentIndex(), index);
    }

    // As a person chooses in a combo box: open its list, click the disk.
    void Choose(const char* combo, const std::string& device) {
        auto* box = Find<QComboBox>(combo);
        const int index = box->findData(QString::fromStdString(device));
        QVERIFY2(index >= 0, device.c_str());
        QVERIFY(box->itemText(index).startsWith(QString::fromStdString(device)));
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTRY_VERIFY(list->isVisible());
        list->scrollTo(list->model()->index(index, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(index, 0)).center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(box->currentIndex(), index);
    }
    void TypePath(const char* edit, const std::string& path) {
        auto* box = Find<QLineEdit>(edit);
        box->clear();
        QTest::keyClicks(box, QString::fromStdString(path));
    }
    // The image named in the path box, taken as the person presses Enter.
    void TypeImage(const std::string& path) {
        TypePath("edit_restore_path", path);
        QTest::keyClick(Find<QLineEdit>("edit_restore_path"), Qt::Key_Return);
    }
    void WaitForPlans() {
        QTRY_VERIFY_WITH_TIMEOUT(!backup()->Reading() && !restore()->Planning(), 60000);
    }
    void RunScript(const char* start, DialogScript& script) {
        QTest::mouseClick(Find<QPushButton>(start), Qt::LeftButton);
        WaitForScript(script);
    }
    void WaitForScript(DialogScript& script) {
        QTRY_VERIFY2_WITH_TIMEOUT(script.Done(), qPrintable(script.Mismatch()), 120000);
        QApplication::processEvents();
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QTRY_VERIFY_WITH_TIMEOUT(CurrentTaskPhase() == kNoTask && !backup()->task() && !restore()->task(), 30000);
        WaitForPlans();
    }

private slots:
    void initTestCase() {
        if (!tavtest::IsRoot()) QSKIP("needs root (loop devices)");
        disks_ = std::make_unique<tavuitest::UiDisks>();
        QVERIFY(disks_->ok());
        for (auto [name, size, device] : {std::tuple{"big.img", "200M", &big_}, std::tuple{"small.img", "24M", &small_}}) {
            QCOMPARE(tavtest::Run({"truncate", "-s", size, disks_->dir() / name}), 0);
            *device = std::make_unique<tavtest::LoopDevice>(disks_->dir() / name);
            QVERIFY((*device)->ok());
        }
        sourceFile_ = tavuitest::FileHash(disks_->gpt().Part(1), disks_->dir() / "source");
        QCOMPARE(sourceFile_.size(), size_t{64});
        {
            // A file on the MBR disk's NTFS volume too, to be browsed in its image.
            tavtest::NtfsMount mount(disks_->mbr().Part(1), disks_->dir() / "mbr");
            QVERIFY(mount.ok());
            QCOMPARE(tavtest::Run({"dd", "if=/dev/urandom", "of=" + (disks_->dir() / "mbr/file"), "bs=64K", "count=5",
                                   "status=none"}),
                     0);
        }
        mbrFile_ = tavuitest::FileHash(disks_->mbr().Part(1), disks_->dir() / "mbr");
        QCOMPARE(mbrFile_.size(), size_t{64});
        mbrImage_ = disks_->dir() / "mbr-disk.tvb";
        int status = -1;
        const std::string made = Out({TAVOLIN_PROGRAM_DIR "/tavolin", "disk", "backup", disks_->mbr().path(), mbrImage_}, &status);
        QVERIFY2(status == 0, made.c_str());
        // The volume list is not what these tests look at.
        SetInventorySource([] { return std::vector<tav::VolumeEntry>{}; });
        tav::platform::SetIoFaults(&gate_);
    }
    void cleanupTestCase() {
        tav::platform::SetIoFaults(nullptr);
        SetInventorySource(nullptr);
        big_.reset();
        small_.reset();
        disks_.reset();
    }
    void init() {
        window_ = std::make_unique<CMainDlg>(QDir::tempPath());
        window_->move(10, 10);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        gate_.Open();
        if (window_) WaitForPlans();
        window_.reset();
        SetTaskPhase(kNoTask);
    }

    // Disks, not volumes, once switched: the chosen disk read and pictured
    // alone with what its partitions hold; back to volumes again.
    void theBackupPageOffersDisks() {
        Tab(1);
        auto* list = Find<QTableView>("disk_list_view_backup");
        DiskPlanView* view = backup()->diskView();
        QVERIFY(list->isVisible() && !view->isVisible());
        QTest::mouseClick(Find<QRadioButton>("radio_disk_backup"), Qt::LeftButton);
        QVERIFY(backup()->DiskMode());
        QVERIFY(!list->isVisible() && view->isVisible() && Find<QComboBox>("cbx_disk_backup")->isVisible());
        QCOMPARE(view->Captions(), QStringList{Tr("planChooseDiskToBackUp")});
        auto* disks = Find<QComboBox>("cbx_disk_backup");
        for (const std::string& disk : {disks_->gpt().path(), disks_->mbr().path(), big_->path()})
            QVERIFY2(disks->findData(QString::fromStdString(disk)) >= 0, disk.c_str());
        QCOMPARE(disks->findData(QString::fromStdString(disks_->mbr().Part(1))), -1);
        // The system's own disk is a source like any other.
        for (const tav::ops::DiskChoice& d : tav::ops::ListWholeDisks())
            QVERIFY2(disks->findData(QString::fromStdString(d.devicePath)) >= 0, d.devicePath.c_str());

        Choose("cbx_disk_backup", disks_->mbr().path());
        WaitForPlans();
        QVERIFY(view->ShowsDiskAlone());
        QVERIFY2(view->Refusal().isEmpty(), qPrintable(view->Refusal()));
        QCOMPARE(view->SourceBoxes().size(), size_t{2});
        QCOMPARE(view->SourceBoxes()[0].lines.value(0), QStringLiteral("1  System"));
        QCOMPARE(view->SourceBoxes()[0].lines.value(2), QStringLiteral("NTFS"));
        QVERIFY(view->SourceBoxes()[1].lines.value(0).startsWith(QStringLiteral("2  SMALL")));
        QVERIFY(view->SourceBoxes()[1].lines.value(2).startsWith(QStringLiteral("FAT")));
        // To scale: 80 of 160 MiB, then 40.
        const QRect bar = view->SourceBar();
        QVERIFY(std::abs(view->SourceBoxes()[0].rect.width() - bar.width() / 2) <= 2);
        QVERIFY(std::abs(view->SourceBoxes()[1].rect.width() - bar.width() / 4) <= 2);
        QVERIFY(Find<QPushButton>("btn_start_backup")->isEnabled());

        // Nothing to back up into yet: said before anything is read again.
        DialogScript script({{Tr("setBackupPath"), "button1st"}});
        Find<QLineEdit>("edit_backup_path")->clear();
        RunScript("btn_start_backup", script);

        QTest::mouseClick(Find<QRadioButton>("radio_volume_backup"), Qt::LeftButton);
        QVERIFY(!backup()->DiskMode());
        QVERIFY(list->isVisible() && !view->isVisible() && !disks->isVisible());
    }

    // A disk image turns the page to disks: the disk it keeps pictured
    // alone, its partitions offered to browse, disks as destinations but
    // never the system's; Browse shows the chosen partition's files; any
    // other file turns the page back.
    void aDiskImageTurnsTheRestorePageToDisks() {
        Tab(2);
        auto* list = Find<QTableView>("disk_list_view_restore");
        DiskPlanView* view = restore()->planView();
        QVERIFY(list->isVisible() && !view->isVisible());
        TypeImage(mbrImage_);
        QVERIFY(restore()->DiskMode());
        QVERIFY(!list->isVisible() && view->isVisible());
        QVERIFY(Find<QComboBox>("cbx_destination_restore")->isVisible());
        auto* partitions = Find<QComboBox>("cbx_partition_restore");
        QVERIFY(partitions->isVisible());
        QCOMPARE(partitions->count(), 2);
        QVERIFY(partitions->itemText(0).startsWith(QStringLiteral("1  System  (NTFS, ")));
        QVERIFY(partitions->itemText(1).startsWith(QStringLiteral("2  SMALL")));
        QVERIFY(view->ShowsDiskAlone());
        QCOMPARE(view->SourceBoxes().size(), size_t{2});
        QCOMPARE(view->SourceBoxes()[0].lines.value(0), QStringLiteral("1  System"));
        QCOMPARE(view->Captions().value(1), Tr("planChooseDiskImage"));
        QVERIFY(view->Captions().value(0).contains(QStringLiteral("mbr-disk.tvb")));

        auto* destinations = Find<QComboBox>("cbx_destination_restore");
        QCOMPARE(destinations->currentIndex(), -1);
        for (const std::string& disk : {disks_->gpt().path(), big_->path(), small_->path()})
            QVERIFY2(destinations->findData(QString::fromStdString(disk)) >= 0, disk.c_str());
        for (const tav::ops::DiskChoice& d : tav::ops::ListWholeDisks())
            if (d.holdsSystem) QVERIFY2(destinations->findData(QString::fromStdString(d.devicePath)) < 0, d.devicePath.c_str());

        // The NTFS partition of the image, browsed: the volume the disk holds.
        FolderCatcher manager;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &manager, "Open");
        partitions->setCurrentIndex(0);
        QTest::mouseClick(Find<QPushButton>("btn_browse_restore_file"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(manager.urls.size(), 1);
        const QString folder = manager.urls[0].toLocalFile();
        QCOMPARE(folder, restore()->BrowsedFolder());
        QCOMPARE(Out({"sha256sum", folder.toStdString() + "/file"}).substr(0, 64), mbrFile_);
        restore()->EndBrowsing();
        QVERIFY(!std::filesystem::exists(folder.toStdString()));

        TypeImage(disks_->dir() / "no-such-image.tvb");
        QVERIFY(!restore()->DiskMode());
        QVERIFY(list->isVisible() && !view->isVisible() && !partitions->isVisible());
    }

    // The plan's refusal shows in the picture and, at the start, as the
    // notice of a task that did not start; nothing is written.
    void aDiskTooSmallIsRefused() {
        Tab(2);
        TypeImage(mbrImage_);
        QVERIFY(restore()->DiskMode());
        Choose("cbx_destination_restore", small_->path());
        WaitForPlans();
        DiskPlanView* view = restore()->planView();
        QVERIFY(!view->HasPlan());
        const QString why = view->Refusal();
        QVERIFY(!why.isEmpty());
        QVERIFY(view->DestinationBoxes().empty());
        QCOMPARE(view->SourceBoxes().size(), size_t{2});
        QCOMPARE(view->Captions().value(2), Tr("planRestoreRefused").arg(why));
        DialogScript script({{Tr("taskRefused").arg(why), "button1st"}});
        RunScript("btn_start_restore", script);
        QVERIFY(tavuitest::Untouched(small_->path(), "24M"));
    }

    // The GPT disk backed up on the Backup page, its image restored on the
    // Restore page onto a larger disk: declined first (nothing written),
    // then held in the middle to show the partition it carries.
    void backsUpADiskAndRestoresIt() {
        const std::string image = disks_->dir() / "gpt-disk.tvb";
        Tab(1);
        QTest::mouseClick(Find<QRadioButton>("radio_disk_backup"), Qt::LeftButton);
        Choose("cbx_disk_backup", disks_->gpt().path());
        WaitForPlans();
        QCOMPARE(backup()->diskView()->SourceBoxes().size(), size_t{1});
        TypePath("edit_backup_path", image);
        {
            DialogScript script({{Tr("confirmDiskBackup").arg(QString::fromStdString(disks_->gpt().path()),
                                                              QString::fromStdString(image)),
                                  "button1st"},
                                 {Tr("missionCompleted"), "button1th"}});
            RunScript("btn_start_backup", script);
        }
        QCOMPARE(Find<QProgressBar>("prog_backup")->value(), 100);
        QCOMPARE(Find<QLabel>("prog_text_backup")->text(), Tr("diskBackupSuccess"));
        QVERIFY(std::filesystem::is_regular_file(image));

        Tab(2);
        TypeImage(image);
        QVERIFY(restore()->DiskMode());
        QCOMPARE(Find<QComboBox>("cbx_partition_restore")->count(), 1);
        Choose("cbx_destination_restore", big_->path());
        WaitForPlans();
        DiskPlanView* view = restore()->planView();
        QVERIFY2(view->HasPlan(), qPrintable(view->Refusal()));
        QCOMPARE(view->SourceBoxes().size(), size_t{1});
        QCOMPARE(view->DestinationBoxes().size(), size_t{1});
        QCOMPARE(view->SourceBoxes()[0].lines.value(0), QStringLiteral("1  Data"));
        QCOMPARE(view->DestinationBoxes()[0].lines.value(0), QStringLiteral("1  Data"));
        // 60 of 96 MiB grows into the room of 200 MiB.
        QVERIFY(view->DestinationBoxes()[0].rect.width() > view->DestinationBar().width() * 9 / 10);
        QVERIFY(view->Captions().value(1).contains(QString::fromStdString(big_->path())));

        const QString question = Tr("confirmDiskRestore").arg(QString::fromStdString(image),
                                                              QString::fromStdString(big_->path()));
        {
            DialogScript script({{question, "button2nd"}});
            RunScript("btn_start_restore", script);
        }
        QVERIFY(tavuitest::Untouched(big_->path(), "200M"));
        {
            gate_.HoldAtWrite(2);
            DialogScript script({{question, "button1st"}, {Tr("missionCompleted"), "button1th"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_restore"), Qt::LeftButton);
            const QString part = Tr("diskCopyPart");
            const QString carrying = part.left(part.indexOf(QStringLiteral("%4"))).arg(1).arg(1).arg(1);
            auto* barText = Find<QLabel>("prog_text_restore");
            QTRY_VERIFY2_WITH_TIMEOUT(gate_.Held() && barText->text().startsWith(carrying), qPrintable(barText->text()), 60000);
            QVERIFY(Find<QPushButton>("btn_cancel_restore")->isEnabled() && !Find<QPushButton>("btn_start_restore")->isEnabled());
            QVERIFY(tavuitest::HasContent(tavuitest::Shoot(window_.get(), QStringLiteral("disk_restore_running_en"))));
            gate_.Open();
            WaitForScript(script);
        }
        QCOMPARE(Find<QProgressBar>("prog_restore")->value(), 100);
        QCOMPARE(Find<QLabel>("prog_text_restore")->text(), Tr("diskRestoreSuccess"));

        const tavuitest::Table table = tavuitest::ReadTable(big_->path());
        const tavuitest::Table source = tavuitest::ReadTable(disks_->gpt().path());
        QCOMPARE(table.label, QStringLiteral("gpt"));
        QCOMPARE(table.partitions.size(), size_t{1});
        QCOMPARE(table.partitions[0].first, source.partitions[0].first);
        QVERIFY(table.partitions[0].second > source.partitions[0].second * 2);
        tavuitest::Range restored(big_->path(), table.partitions[0].first, table.partitions[0].second);
        QVERIFY(!restored.path().empty());
        int status = -1;
        const std::string fix = Out({"ntfsfix", "-n", restored.path()}, &status);
        QVERIFY2(status == 0, fix.c_str());
        QCOMPARE(tavuitest::FileHash(restored.path(), disks_->dir() / "restored"), sourceFile_);
    }
};

TAV_UI_TEST(DiskImagePagesTest)
#include "disk_image_pages_test.moc"
