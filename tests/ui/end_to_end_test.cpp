// The three pages end to end in a real window (run under xvfb-run), driven
// through their widgets on loop disks made by sfdisk: a copy onto a smaller
// partition, a backup and its restore, a stop in the middle of each, a stop
// that comes as a copy's transfer ends, and a system copy onto an MBR disk
// through the disk check and the boot repair; a copy that ends while its
// stop is being asked, the figures and lists around a task, a hibernated
// Windows as the source, and the running system's volume as a destination. The transfers are held at
// known points through the fault-injection seam, never waited for: the
// pages are pictured and stopped there, however loaded the machine is.
// What the pages wrote is read back through ntfs-3g and hivexget; pictures
// of each page at its stages go to the screenshots folder.
#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include "bootfix/mounted_devices.h"
#include "inventory/volume_list.h"
#include "ops/progress.h"
#include "ops/volume_listing.h"
#include "ops/volume_scan.h"
#include "platform/fault_injection.h"
#include "support/faults.h"
#include "support/loop_disk.h"
#include "support/system.h"
#include "support/windows_fixture.h"
#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/partition_list_model.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/task_phase.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::Answer;
using tavuitest::DialogScript;
namespace fs = std::filesystem;

namespace {

// Where a transfer is held "in the middle": once this much of its data was
// read (the source holds some 80 MiB).
constexpr std::uint64_t kHoldAfter = 8u << 20;

std::string Out(const std::vector<std::string>& argv) {
    std::string out;
    tavtest::Run(argv, &out);
    return out;
}

// Every file under a mount with its checksum, in order.
std::string Tree(const std::string& mountPoint) {
    return Out({"bash", "-c", "cd '" + mountPoint + "' && find . -type f -print0 | sort -z | xargs -0 -r sha256sum"});
}

std::string TreeOf(const std::string& device, const std::string& mountPoint) {
    tavtest::NtfsMount mount(device, mountPoint, true);
    return mount.ok() ? Tree(mountPoint) : std::string("cannot mount ") + device;
}

}  // namespace

// Stands in for the desktop's file manager: the folders it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

class EndToEndTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavtest::TempDir> dir_;
    std::unique_ptr<tavtest::LoopDisk> data_, windows_;
    std::string sourceTree_;
    std::unique_ptr<CMainDlg> window_;
    tavtest::TransferGate gate_;
    int copyWrites_ = 0;  // the writes of a whole copy from the source to the target
    QString suffix_;

    template <class T>
    T* Find(const char* name) {
        return window_->findChild<T*>(QLatin1String(name));
    }
    QString Shot(const char* name) { return QLatin1String(name) + suffix_; }
    void ShootWindow(const char* name) { QVERIFY(tavuitest::HasContent(tavuitest::Shoot(window_.get(), Shot(name)))); }
    std::function<void(QDialog*)> ShootDialog(const char* name) {
        const QString shot = Shot(name);
        return [shot](QDialog* d) {
            QTest::qWait(100);
            tavuitest::Shoot(d, shot);
        };
    }

    // As a person chooses in a combo box: open its list, click the item.
    void ChooseInCombo(QComboBox* box, const std::string& device) {
        int index = -1;
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(QStringLiteral("(%1)").arg(QString::fromStdString(device)))) index = i;
        QVERIFY2(index >= 0, device.c_str());
        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        const QRect item = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(box->currentIndex(), index);
    }
    void ClickRow(const char* list, const std::string& device) {
        auto* view = Find<QTableView>(list);
        CPartitionListViewAdapter* adapter = AdapterOf(view);
        int row = -1;
        for (int r = 0; r < adapter->rowCount(); ++r)
            if (adapter->Items()[r].devicePath == device) row = r;
        QVERIFY2(row >= 0, device.c_str());
        view->scrollTo(adapter->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(adapter->index(row, 1)).center());
        QCOMPARE(adapter->SelectedIndex(), row);
    }
    void Tab(int index) {
        auto* tabs = Find<QTabWidget>("tab_main");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
        QCOMPARE(tabs->currentIndex(), index);
    }
    // Holds the page's transfer once some of its data has moved, and waits
    // until the bar shows it: then the task can be pictured and stopped in
    // the middle, whatever the machine's load.
    void HoldInTheMiddle(const char* page) {
        const QByteArray bar = "prog_" + QByteArray(page);
        auto* progress = Find<QProgressBar>(bar.constData());
        // The bar shows the last task's end until the first second of this one.
        QTRY_VERIFY2_WITH_TIMEOUT((gate_.Held() && progress->value() > 0 && progress->value() < 100) ||
                                      CurrentTaskPhase() == kNoTask,
                                  qPrintable(QStringLiteral("phase %1, bar %2, held %4, open dialog: %3")
                                                 .arg(CurrentTaskPhase())
                                                 .arg(progress->value())
                                                 .arg(QApplication::activeModalWidget()
                                                          ? tavuitest::VisibleTexts(QApplication::activeModalWidget()).join(QLatin1Char('|'))
                                                          : QString())
                                                 .arg(gate_.Held())),
                                  120000);
        QVERIFY2(CurrentTaskPhase() != kNoTask, "the task ended before its transfer was held");
        const QByteArray start = "btn_start_" + QByteArray(page), cancel = "btn_cancel_" + QByteArray(page);
        QVERIFY(Find<QPushButton>(cancel.constData())->isEnabled() && !Find<QPushButton>(start.constData())->isEnabled());
    }
    void WaitForScript(DialogScript& script) {
        QTRY_VERIFY2_WITH_TIMEOUT(script.Done(), qPrintable(script.Mismatch()), 180000);
        QApplication::processEvents();
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QTRY_COMPARE_WITH_TIMEOUT(CurrentTaskPhase(), kNoTask, 30000);
    }
    // Runs the page's task ("copy", "backup", "restore") from its start
    // button to its end, answering `answers`; it is pictured as `shot` while
    // held in the middle of reading `from`.
    void RunToEnd(const char* page, const std::string& from, std::vector<Answer> answers, const char* shot) {
        const QByteArray start = "btn_start_" + QByteArray(page);
        gate_.HoldReadsOf(from, kHoldAfter);
        DialogScript script(std::move(answers));
        QTest::mouseClick(Find<QPushButton>(start.constData()), Qt::LeftButton);
        HoldInTheMiddle(page);
        if (QTest::currentTestFailed()) return gate_.Open();
        ShootWindow(shot);
        gate_.Open();
        WaitForScript(script);
    }
    // The same task stopped through its cancel button while held in the
    // middle (it moves on only once the stop has reached it): the start
    // question, "Stop the operation?", then the failure dialog showing
    // `failure`, pictured as `shot`. The page is usable again afterwards.
    void StopMidway(const char* page, const std::string& from, const QString& confirm, const QString& failure,
                    const char* shot) {
        const QByteArray start = "btn_start_" + QByteArray(page), cancel = "btn_cancel_" + QByteArray(page);
        gate_.HoldReadsOf(from, kHoldAfter);
        {
            DialogScript script({{confirm, "button1st"},
                                 {Tr("confirmStopOperate"), "button1st"},
                                 {failure, "button1th", ShootDialog(shot)}});
            QTest::mouseClick(Find<QPushButton>(start.constData()), Qt::LeftButton);
            HoldInTheMiddle(page);
            if (QTest::currentTestFailed()) return gate_.Open();
            QTest::mouseClick(Find<QPushButton>(cancel.constData()), Qt::LeftButton);
            WaitForScript(script);
        }
        gate_.Open();
        ExpectAtRest(page);
    }
    // A page whose run did not finish: the display reset, the inputs on.
    void ExpectAtRest(const char* page) {
        const QByteArray start = "btn_start_" + QByteArray(page), cancel = "btn_cancel_" + QByteArray(page);
        QTRY_VERIFY(Find<QPushButton>(start.constData())->isEnabled());
        QVERIFY(!Find<QPushButton>(cancel.constData())->isEnabled());
        QCOMPARE(Find<QProgressBar>(("prog_" + QByteArray(page)).constData())->value(), 0);
        const QString percent = Find<QLabel>(("prog_text_" + QByteArray(page)).constData())->text();
        QVERIFY2(percent == QStringLiteral("0%") || percent == QStringLiteral("0 %"), qPrintable(percent));
    }
    // No files in the volume: what a failed or stopped transfer leaves.
    void ExpectEmpty(const std::string& device) {
        const std::string tree = TreeOf(device, dir_->path() + "/empty");
        QVERIFY2(tree.empty(), tree.substr(0, 400).c_str());
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (xvfb-run)");
        if (!tavtest::IsRoot()) QSKIP("loop disks need root");
        dir_ = std::make_unique<tavtest::TempDir>();
        const std::string& d = dir_->path();

        // Data: a 160 MiB partition with files, a 100 MiB one beside it,
        // and a Windows left hibernated.
        const std::string data = d + "/data.img";
        QCOMPARE(tavtest::Run({"truncate", "-s", "300M", data}), 0);
        QCOMPARE(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,160M,7\\n,100M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", data}), 0);
        data_ = std::make_unique<tavtest::LoopDisk>(data, 3);
        QVERIFY(data_->ok());
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-L", "Source", data_->Part(1)}), 0);
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-L", "Old", data_->Part(2)}), 0);
        {
            tavtest::NtfsMount m(data_->Part(1), d + "/fill");
            QVERIFY(m.ok());
            QCOMPARE(tavtest::Run({"bash", "-c",
                                   "cd '" + m.path() + "' && mkdir -p docs/letters media 'with space' && "
                                   "for i in $(seq 1 200); do echo \"letter $i\" > docs/letters/l$i.txt; done && "
                                   "for i in $(seq 1 12); do head -c $((i * 1000000)) /dev/urandom > media/clip$i.bin; done && "
                                   "head -c 3000000 /dev/urandom > 'with space/big file.dat' && "
                                   "truncate -s 20M media/sparse.img && echo end >> media/sparse.img"}),
                     0);
            sourceTree_ = Tree(m.path());
        }
        QVERIFY(sourceTree_.size() > 1000);
        { tavtest::NtfsMount m(data_->Part(2), d + "/old"); tavtest::WriteFile(m.path() + "/old.txt", "old"); }
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-L", "Sleeping", data_->Part(3)}), 0);
        {
            tavtest::NtfsMount m(data_->Part(3), d + "/sleeping");
            QVERIFY(m.ok());
            std::string hiberfil(1u << 20, '\0');
            hiberfil.replace(0, 4, "HIBR");
            tavtest::WriteFile(m.path() + "/hiberfil.sys", hiberfil);
            tavtest::WriteFile(m.path() + "/pagefile.sys", "paged");
        }

        // A synthetic Windows on an MBR disk, and a boot set to place.
        const std::string win = d + "/windows.img";
        QCOMPARE(tavtest::Run({"truncate", "-s", "96M", win}), 0);
        QCOMPARE(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,40M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", win}), 0);
        windows_ = std::make_unique<tavtest::LoopDisk>(win, 2);
        QVERIFY(windows_->ok());
        {
            tav::PartitionPlace place;
            std::string error;
            QVERIFY(tav::FindPartitionPlace(windows_->Part(1), &place, &error));
            QVERIFY2(tavtest::MakeWindowsVolume(windows_->Part(1), tav::VolumeIdentity(place), d, 2000000, &error),
                     error.c_str());
        }
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", windows_->Part(2)}), 0);
        std::string error;
        QVERIFY2(tavtest::MakeBootTemplate(d + "/data/tavolin/BCDFile", &error), error.c_str());
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(d + "/data"));
        tav::platform::SetIoFaults(&gate_);
    }
    void cleanupTestCase() {
        tav::platform::SetIoFaults(nullptr);
        SetTaskPhaseObserver(nullptr);
        window_.reset();
        InstallLanguage(kEnglish);
        windows_.reset();
        data_.reset();
        dir_.reset();
    }

    void init() {
        window_ = std::make_unique<CMainDlg>(QDir::tempPath());
        window_->move(10, 10);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        gate_.Open();
        SetInventorySource(nullptr);
        SetTaskPhaseObserver(nullptr);
        window_.reset();
        SetTaskPhase(kNoTask);  // a task left by a failed row ended with its window
    }

    void pages_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("en") << int(kEnglish);
        QTest::newRow("zh") << int(kChinese);
    }
    void pages() {
        QFETCH(int, language);
        window_->SwitchLanguage(static_cast<LanguageId>(language));
        QApplication::processEvents();
        suffix_ = language == kChinese ? QStringLiteral("_zh") : QStringLiteral("_en");
        const std::string source = data_->Part(1), target = data_->Part(2);
        const std::string image = dir_->path() + "/backup" + suffix_.toStdString() + ".tvb";

        // A copy onto a smaller partition.
        Tab(0);
        ChooseInCombo(Find<QComboBox>("cbx_source"), source);
        ChooseInCombo(Find<QComboBox>("cbx_destination"), target);
        ShootWindow("copy_rest");
        SetTaskPhaseObserver([this](TaskPhase phase) {
            if (phase == kDiskCheckRunning) tavuitest::Shoot(window_.get(), Shot("copy_waiting_check"), false);
        });
        RunToEnd("copy", source,
                 {{Tr("confirmcopy").arg(VolumeName(*Entry(source)), VolumeName(*Entry(target))), "button1st"},
                  {Tr("missionCompleted"), "button1th", ShootDialog("copy_success")}},
                 "copy_running");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Find<QLabel>("prog_text_copy")->text(), Tr("copyPartitionSuccess"));
        QVERIFY(Find<QPushButton>("btn_start_copy")->isEnabled());
        QCOMPARE(TreeOf(target, dir_->path() + "/check"), sourceTree_);
        copyWrites_ = gate_.Writes();
        QVERIFY(copyWrites_ > 10);

        // The same copy, stopped in the middle: the destination is left empty.
        SetTaskPhaseObserver(nullptr);
        StopMidway("copy", source, Tr("noticeFormatDisk").arg(VolumeName(*Entry(target))), Tr("stoppedByUser"), "copy_failure");
        if (QTest::currentTestFailed()) return;
        ExpectEmpty(target);

        // Stopped as its transfer ends: held at its last write, the copy is
        // complete when the stop reaches it. The run is stopped all the same:
        // no disk check, the destination formatted again, the page at rest.
        QStringList phases;
        SetTaskPhaseObserver([&phases](TaskPhase phase) { phases << QString::number(phase); });
        gate_.HoldAtWrite(copyWrites_);
        {
            DialogScript script({{Tr("noticeFormatDisk").arg(VolumeName(*Entry(target))), "button1st"},
                                 {Tr("confirmStopOperate"), "button1st"},
                                 {Tr("stoppedByUser"), "button1th"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(gate_.Held() || CurrentTaskPhase() == kNoTask, 120000);
            QVERIFY2(gate_.Held(), qPrintable(script.Mismatch()));
            QTest::mouseClick(Find<QPushButton>("btn_cancel_copy"), Qt::LeftButton);
            WaitForScript(script);
        }
        gate_.Open();
        SetTaskPhaseObserver(nullptr);
        if (QTest::currentTestFailed()) return;
        ExpectAtRest("copy");
        ShootWindow("copy_stopped_at_end");
        QCOMPARE(phases, QStringList({"1", "0"}));  // never "checking the disk"
        QCOMPARE(gate_.Writes(), copyWrites_);       // its transfer did reach its end
        ExpectEmpty(target);

        // A backup into a file typed into the page.
        Tab(1);
        ClickRow("disk_list_view_backup", source);
        auto* path = Find<QLineEdit>("edit_backup_path");
        path->clear();
        QTest::keyClicks(path, QString::fromStdString(image));
        ShootWindow("backup_rest");
        RunToEnd("backup", source,
                 {{Tr("confirmBackup").arg(VolumeName(*Entry(source)), QString::fromStdString(image)), "button1st"},
                  {Tr("missionCompleted"), "button1th", ShootDialog("backup_success")}},
                 "backup_running");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Find<QLabel>("prog_text_backup")->text(), Tr("backupfinish"));
        QVERIFY(fs::file_size(image) > 10u << 20);

        // A second backup stopped in the middle leaves no file.
        const std::string stopped = image + ".stopped.tvb";
        path->clear();
        QTest::keyClicks(path, QString::fromStdString(stopped));
        StopMidway("backup", source, Tr("confirmBackup").arg(VolumeName(*Entry(source)), QString::fromStdString(stopped)),
                   Tr("taskFailed"), "backup_failure");
        if (QTest::currentTestFailed()) return;
        QVERIFY(!fs::exists(stopped));
        for (const auto& entry : fs::directory_iterator(dir_->path()))
            QVERIFY2(entry.path().filename().string().find(".stopped") == std::string::npos, entry.path().c_str());

        // An image kept on the destination itself is refused before anything is written.
        Tab(2);
        {
            tavtest::NtfsMount m(target, dir_->path() + "/target", false);
            QVERIFY(m.ok());
            const std::string onTarget = m.path() + "/inside.tvb";
            fs::copy_file(image, onTarget);
            window_->restorePage()->SetImage(QString::fromStdString(onTarget));
            ClickRow("disk_list_view_restore", target);
            DialogScript script({{Tr("backupFileInSelectPath"), "button1st"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_restore"), Qt::LeftButton);
            WaitForScript(script);
            QVERIFY(window_->restorePage()->task() == nullptr);
            QVERIFY(fs::exists(onTarget));
        }

        // Its restore, the image chosen in the open dialog.
        tavuitest::AnswerNextDialog([image](QDialog* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            files->selectFile(QString::fromStdString(image));
            QMetaObject::invokeMethod(files, "accept");
        });
        QTest::mouseClick(Find<QPushButton>("btn_sel_restore_file"), Qt::LeftButton);
        QCOMPARE(Find<QLineEdit>("edit_restore_path")->text(), QString::fromStdString(image));
        ClickRow("disk_list_view_restore", target);
        ShootWindow("restore_rest");
        SetTaskPhaseObserver([this](TaskPhase phase) {
            if (phase == kDiskCheckRunning) tavuitest::Shoot(window_.get(), Shot("restore_waiting_check"), false);
        });
        RunToEnd("restore", image, {{Tr("confirmRestorePartition").arg(VolumeName(*Entry(target))), "button1st"}},
                 "restore_running");
        if (QTest::currentTestFailed()) return;
        // A restore of data ends with its text, no dialog.
        QCOMPARE(Find<QLabel>("prog_text_restore")->text(), Tr("restoreSuccess"));
        ShootWindow("restore_done");
        QCOMPARE(TreeOf(target, dir_->path() + "/check"), sourceTree_);

        // Stopped in the middle, the restore leaves the destination empty.
        SetTaskPhaseObserver(nullptr);
        ClickRow("disk_list_view_restore", target);
        StopMidway("restore", image, Tr("confirmRestorePartition").arg(VolumeName(*Entry(target))), Tr("taskFailed"),
                   "restore_failure");
        if (QTest::currentTestFailed()) return;
        ExpectEmpty(target);
    }

    // A Windows copied onto the next partition of its MBR disk: the disk
    // check, the boot repair, the success dialog, and a disk that starts it.
    void systemCopy() {
        const std::string source = windows_->Part(1), target = windows_->Part(2);
        window_->SwitchLanguage(kEnglish);
        QApplication::processEvents();
        suffix_ = QStringLiteral("_en");
        QStringList phases;
        SetTaskPhaseObserver([this, &phases](TaskPhase phase) {
            phases << QString::number(phase);
            if (phase == kBootFixRunning) tavuitest::Shoot(window_.get(), Shot("copy_waiting_bootfix"), false);
        });
        Tab(0);
        ChooseInCombo(Find<QComboBox>("cbx_source"), source);
        ChooseInCombo(Find<QComboBox>("cbx_destination"), target);
        {
            DialogScript script({{Tr("confirmcopy").arg(VolumeName(*Entry(source)), VolumeName(*Entry(target))), "button1st"},
                                 {Tr("missionCompleted"), "button1th", ShootDialog("system_copy_success")}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            WaitForScript(script);
        }
        QCOMPARE(phases, QStringList({"1", "4", "5", "0"}));
        QCOMPARE(Find<QLabel>("prog_text_copy")->text(), Tr("copySystemSuccess"));
        windows_->Rescan(2);  // the table was written again: without udev, partx brings the nodes back

        const std::string disk = tavtest::ReadFile(windows_->path());
        QCOMPARE(static_cast<unsigned char>(disk[0x1BE + 16]), 0x80u);  // the copy is the active partition
        QCOMPARE(static_cast<unsigned char>(disk[0x1BE]), 0x00u);
        tavtest::NtfsMount m(target, dir_->path() + "/system", true);
        QVERIFY(m.ok());
        std::string letters;
        tavtest::Run({"hivexget", m.path() + "/Windows/System32/config/SYSTEM", "\\MountedDevices", "\\DosDevices\\C:"},
                     &letters);
        tav::PartitionPlace place;
        std::string error;
        QVERIFY(tav::FindPartitionPlace(target, &place, &error));
        QCOMPARE(letters, tav::VolumeIdentity(place));
        QCOMPARE(tavtest::ReadFile(m.path() + "/bootmgr"), std::string(3000, 'M'));
    }


    // A copy whose stop is asked while it runs, and that ends before the
    // question is answered: the question goes with the task, never left
    // open under "Mission completed!". Its figures count only the bytes it
    // carried (the source holds a 20 MiB sparse file), the lists show what
    // the destination now holds, and the next Start shows nothing of this
    // task's success.
    void aTaskEndsWhileItsStopIsAsked() {
        window_->SwitchLanguage(kEnglish);
        QApplication::processEvents();
        suffix_ = QStringLiteral("_en");
        const std::string source = data_->Part(1), target = data_->Part(2);
        // The destination holds no file system, as a new disk's partition.
        QCOMPARE(tavtest::Run({"dd", "if=/dev/zero", "of=" + target, "bs=1M", "count=8", "conv=fsync", "status=none"}), 0);
        for (TaskPage* page : {static_cast<TaskPage*>(window_->copyPage()), static_cast<TaskPage*>(window_->backupPage())})
            page->Refresh();
        QCOMPARE(FileSystemShown("disk_list_view_copy", target), QString());
        tav::ops::VolumeScan scan;
        std::string error;
        QVERIFY2(tav::ops::ScanVolume(source, [] { return false; }, &scan, &error), error.c_str());
        QVERIFY2(scan.sectors * 512 > scan.carriedBytes + (8u << 20), "the source's sparse file allocates more than it holds");

        Tab(0);
        ChooseInCombo(Find<QComboBox>("cbx_source"), source);
        ChooseInCombo(Find<QComboBox>("cbx_destination"), target);
        gate_.HoldReadsOf(source, kHoldAfter);
        {
            DialogScript script({{Tr("confirmcopy").arg(VolumeName(*Entry(source)), VolumeName(*Entry(target))), "button1st"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            QTRY_VERIFY2(script.Done(), qPrintable(script.Mismatch()));
            HoldInTheMiddle("copy");
            if (QTest::currentTestFailed()) return gate_.Open();
        }
        // The stop question is asked and left open; the copy goes on to its
        // end meanwhile. The next dialog is looked at the moment it shows.
        QPointer<QDialog> question;
        bool questionShownAtTheEnd = true;
        QStringList endTexts;
        auto* watch = new QTimer(this);
        watch->setInterval(20);
        connect(watch, &QTimer::timeout, this, [&, watch] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (d == nullptr || d == question || !d->isVisible()) return;
            watch->stop();
            watch->deleteLater();
            questionShownAtTheEnd = question && question->isVisible();
            endTexts = tavuitest::VisibleTexts(d);
            QTest::qWait(100);
            tavuitest::Shoot(window_.get(), Shot("copy_ended_while_stop_asked"));
            if (auto* ok = d->findChild<QAbstractButton*>(QStringLiteral("button1th"))) ok->click();
            else d->reject();
            // A question left open would hold the click below for ever.
            if (question) QTimer::singleShot(1000, question.data(), [question] { if (question) question->reject(); });
        });
        tavuitest::AnswerNextDialog([&](QDialog* d) {
            question = d;
            QTest::qWait(100);
            tavuitest::Shoot(window_.get(), Shot("copy_stop_asked"));
            watch->start();
            gate_.Open();
        });
        QTest::mouseClick(Find<QPushButton>("btn_cancel_copy"), Qt::LeftButton);  // returns once the question is gone
        QTRY_COMPARE_WITH_TIMEOUT(CurrentTaskPhase(), kNoTask, 120000);
        QVERIFY2(endTexts.join(QLatin1Char('|')).contains(Tr("missionCompleted")), qPrintable(endTexts.join(QLatin1Char('|'))));
        QVERIFY(!questionShownAtTheEnd);
        QVERIFY(question.isNull());
        QCOMPARE(Find<QLabel>("prog_text_copy")->text(), Tr("copyPartitionSuccess"));

        // The figures: what the copy carried, as ntfs-3g's volume says the source holds.
        tav::ProgressClock clock;
        const tav::ProgressFigures carried = tav::ProgressTick(clock, scan.carriedBytes, scan.carriedBytes, 0);
        QCOMPARE(Find<QLabel>("text_total_size_copy")->text(), QString::fromStdString(carried.total));
        QCOMPARE(Find<QLabel>("text_had_copyed_size_copy")->text(), QString::fromStdString(carried.copied));
        // The lists: the destination now holds NTFS on every page; the choices stay.
        QCOMPARE(FileSystemShown("disk_list_view_copy", target), QStringLiteral("NTFS"));
        QCOMPARE(FileSystemShown("disk_list_view_backup", target), QStringLiteral("NTFS"));
        QVERIFY(Find<QComboBox>("cbx_destination")->currentText().contains(QString::fromStdString(target)));
        QVERIFY(Find<QComboBox>("cbx_source")->currentText().contains(QString::fromStdString(source)));
        ShootWindow("copy_after_refresh");

        // Start again: the page shows the new task from its first moment.
        QCOMPARE(Find<QProgressBar>("prog_copy")->value(), 100);
        QStringList atStart;
        int barAtStart = -1;
        SetTaskPhaseObserver([&](TaskPhase phase) {
            if (phase != kCopyRunning) return;
            for (const char* label : {"prog_text_copy", "text_total_size_copy", "text_had_copyed_size_copy"})
                atStart << Find<QLabel>(label)->text();
            barAtStart = Find<QProgressBar>("prog_copy")->value();
            window_->repaint();  // what the screen shows at this very moment
            tavuitest::Shoot(window_.get(), Shot("copy_at_start"), false);
        });
        {
            DialogScript script({{Tr("confirmcopy").arg(VolumeName(*Entry(source)), VolumeName(*Entry(target))), "button1st"},
                                 {Tr("missionCompleted"), "button1th"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            WaitForScript(script);
        }
        SetTaskPhaseObserver(nullptr);
        QCOMPARE(atStart, QStringList({QStringLiteral("0%"), QStringLiteral("0 G"), QStringLiteral("0 G")}));
        QCOMPARE(barAtStart, 0);
    }

    // A Windows left hibernated (Fast Startup): shown so in the lists; copy
    // and backup say how to end it and go on only when told.
    void aHibernatedSourceIsRefusedWithGuidance() {
        window_->SwitchLanguage(kEnglish);
        QApplication::processEvents();
        suffix_ = QStringLiteral("_en");
        const std::string source = data_->Part(3), target = data_->Part(2);
        QCOMPARE(FileSystemShown("disk_list_view_copy", source), Tr("fsHibernated").arg(QStringLiteral("NTFS")));
        Tab(0);
        ShootWindow("hibernated_in_list");
        ChooseInCombo(Find<QComboBox>("cbx_source"), source);
        ChooseInCombo(Find<QComboBox>("cbx_destination"), target);
        const std::string before = Out({"sha256sum", target});
        const QString confirm = Tr("confirmcopy").arg(VolumeName(*Entry(source)), VolumeName(*Entry(target)));
        {
            DialogScript script({{confirm, "button1st"}, {Tr("sourceHibernated"), "button2nd", ShootDialog("hibernated_copy_refused")}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            WaitForScript(script);
        }
        QCOMPARE(Out({"sha256sum", target}), before);
        QVERIFY(Find<QPushButton>("btn_start_copy")->isEnabled());
        {
            DialogScript script({{confirm, "button1st"}, {Tr("sourceHibernated"), "button1st"}, {Tr("missionCompleted"), "button1th"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            WaitForScript(script);
        }
        tav::ops::VolumeScan scan;
        std::string error;
        QVERIFY2(tav::ops::ScanVolume(target, [] { return false; }, &scan, &error), error.c_str());
        QVERIFY2(scan.hibernated, "the copy is hibernated as its source");
        QCOMPARE(FileSystemShown("disk_list_view_copy", target), Tr("fsHibernated").arg(QStringLiteral("NTFS")));

        Tab(1);
        ClickRow("disk_list_view_backup", source);
        const std::string image = dir_->path() + "/sleeping.tvb";
        auto* path = Find<QLineEdit>("edit_backup_path");
        path->clear();
        QTest::keyClicks(path, QString::fromStdString(image));
        {
            DialogScript script({{Tr("confirmBackup").arg(VolumeName(*Entry(source)), QString::fromStdString(image)), "button1st"},
                                 {Tr("sourceHibernated"), "button2nd"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_backup"), Qt::LeftButton);
            WaitForScript(script);
        }
        QVERIFY(!fs::exists(image));
    }

    // The volume the running system's root lies on (here: as a mount table
    // given to the inventory says) is never offered as a destination.
    void theRunningSystemsVolumeIsNeverADestination() {
        window_->SwitchLanguage(kEnglish);
        QApplication::processEvents();
        suffix_ = QStringLiteral("_en");
        const std::string source = data_->Part(1), target = data_->Part(2);
        const std::string image = dir_->path() + "/for-restore.tvb";
        QCOMPARE(tavtest::Run({TAVOLIN_PROGRAM_DIR "/tavolin", "backup", "--overwrite", source, image}), 0);
        const std::string table = dir_->path() + "/mountinfo";
        std::string numbers = Out({"stat", "-L", "-c", "%Hr:%Lr", target});  // the device's major:minor
        numbers = numbers.substr(0, numbers.find('\n'));
        tavtest::WriteFile(table, "25 1 " + numbers + " / / rw,relatime shared:1 - ext4 /dev/root rw\n");
        SetInventorySource([table] {
            std::vector<tav::VolumeEntry> list = tav::ops::ListVolumes();
            tav::MarkSystemVolume(list, table);
            return list;
        });
        window_->copyPage()->Refresh();
        window_->restorePage()->Refresh();
        QVERIFY(Entry(target)->systemMark);
        Tab(0);
        auto* destination = Find<QComboBox>("cbx_destination");
        QVERIFY(destination->count() > 0);
        for (int i = 0; i < destination->count(); ++i)
            QVERIFY2(!destination->itemText(i).contains(QString::fromStdString(target) + QLatin1Char(')')), qPrintable(destination->itemText(i)));
        destination->showPopup();
        QTRY_VERIFY(destination->view()->isVisible());
        ShootWindow("system_volume_not_offered");
        destination->hidePopup();

        Tab(2);
        window_->restorePage()->SetImage(QString::fromStdString(image));
        ClickRow("disk_list_view_restore", target);
        const std::string before = Out({"sha256sum", target});
        {
            DialogScript script({{Tr("destIsRunningSystem").arg(VolumeName(*Entry(target))), "button1st", ShootDialog("restore_onto_running_system")}});
            QTest::mouseClick(Find<QPushButton>("btn_start_restore"), Qt::LeftButton);
            QTRY_VERIFY2(script.Done(), qPrintable(script.Mismatch()));
            QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        }
        QCOMPARE(CurrentTaskPhase(), kNoTask);
        QCOMPARE(Out({"sha256sum", target}), before);
    }

    // "Browse" shows the chosen image's files read-only in the desktop's
    // file manager (here: the folder it is asked to open): the files the
    // source holds. They go when the page lets them go, as when it closes.
    void browseTheImage() {
        window_->SwitchLanguage(kEnglish);
        QApplication::processEvents();
        suffix_ = QStringLiteral("_en");
        const std::string image = dir_->path() + "/to-browse.tvb";
        QCOMPARE(tavtest::Run({TAVOLIN_PROGRAM_DIR "/tavolin", "backup", "--overwrite", data_->Part(1), image}), 0);
        UrlCatcher manager;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &manager, "Open");
        Tab(2);
        auto* path = Find<QLineEdit>("edit_restore_path");
        path->clear();
        QTest::keyClicks(path, QString::fromStdString(image));
        QTest::mouseClick(Find<QPushButton>("btn_browse_restore_file"), Qt::LeftButton);
        // Opened off the window's thread: the folder comes once it is judged.
        QTRY_COMPARE_WITH_TIMEOUT(manager.urls.size(), 1, 60000);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(!window_->restorePage()->Opening());
        const QString folder = manager.urls[0].toLocalFile();
        QCOMPARE(folder, window_->restorePage()->BrowsedFolder());
        QCOMPARE(Tree(folder.toStdString()), sourceTree_);
        ShootWindow("restore_browsing");
        window_->restorePage()->EndBrowsing();
        QVERIFY(window_->restorePage()->BrowsedFolder().isEmpty());
        QVERIFY(!fs::exists(folder.toStdString()));
    }

private:
    // The file system column of `device`'s row in a page's list.
    QString FileSystemShown(const char* list, const std::string& device) {
        CPartitionListViewAdapter* adapter = AdapterOf(Find<QTableView>(list));
        for (int r = 0; r < adapter->rowCount(); ++r)
            if (adapter->Items()[r].devicePath == device)
                return adapter->index(r, CPartitionListViewAdapter::kFileSystem).data().toString();
        return QStringLiteral("no row for ") + QString::fromStdString(device);
    }
    const tav::VolumeEntry* Entry(const std::string& device) {
        for (const tav::VolumeEntry& e : window_->copyPage()->volumes())
            if (e.devicePath == device) return &e;
        static tav::VolumeEntry none;
        return &none;
    }

};

TAV_UI_TEST(EndToEndTest)
#include "end_to_end_test.moc"
