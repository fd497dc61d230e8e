// The progress figures, the one-second display, the waiting texts and the
// notifications from worker threads.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QComboBox>

#include <thread>

#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/event_thread.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/page_task.h"
#include "ui/partition_list_model.h"
#include "ui/strings.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

// 1 MiB, 1048576 bytes; the sizes below are built from it.
constexpr std::uint64_t kMiB = 1ull << 20;

// A fake inventory of two 64 MiB NTFS volumes on disks 0 and 1. b starts as a copy of a, so only
// its letter, device and disk differ.
std::vector<tav::VolumeEntry> TwoVolumes() {
    tav::VolumeEntry a;
    a.rootPath = "C:\\";
    a.devicePath = "/dev/sdx1";
    a.diskNumber = 0;
    a.totalBytes = 64 * kMiB;
    a.fileSystemName = "NTFS";
    tav::VolumeEntry b = a;
    b.rootPath = "D:\\";
    b.devicePath = "/dev/sdy1";
    b.diskNumber = 1;
    return {a, b};
}

// Reads the text of the QLabel with that object name under root.
QString TextOf(QWidget* root, const char* name) { return root->findChild<QLabel*>(QLatin1String(name))->text(); }

// Counts only events of EventThread's type, and records each value and whether it was handled on
// the thread that owns the recorder. Other events go to QObject::event unchanged.
class Recorder : public QObject {
public:
    std::vector<int> values;
    std::vector<bool> onUiThread;
    bool event(QEvent* e) override {
        if (e->type() != EventThread::EventType()) return QObject::event(e);
        values.push_back(static_cast<EventThread*>(e)->value());
        onUiThread.push_back(QThread::currentThread() == thread());
        return true;
    }
};

}  // namespace

class ProgressTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function, so each window built here lists the two fake volumes;
    // cleanup removes the fake source after each one.
    void init() { SetInventorySource(TwoVolumes); }
    void cleanup() { SetInventorySource(nullptr); }

    void listSizes() {
        // Sizes below 1024 MiB stay in MB with two decimals: 1023 MiB plus 0.99 MiB reads "1023.99
        // MB", while exactly 1024 MiB switches to "1.00 GB".
        QCOMPARE(CPartitionListViewAdapter::SizeText(1023 * kMiB + kMiB * 99 / 100), QStringLiteral("1023.99 MB"));
        QCOMPARE(CPartitionListViewAdapter::SizeText(1024 * kMiB), QStringLiteral("1.00 GB"));
        QCOMPARE(CPartitionListViewAdapter::SizeText(0), QStringLiteral("0.00 MB"));
    }

    void thePageShowsEachSecond() {
        CMainDlg window(QDir::tempPath());
        QWidget* page = window.copyPage()->root();
        ProgressDisplay& display = window.copyPage()->progress();
        QCOMPARE(TextOf(page, "prog_text_copy"), QStringLiteral("0%"));
        QCOMPARE(TextOf(page, "text_leave_time_copy"), Tr("zeroSeconds"));

        int ticks = 0;
        // Every tick increments the counter; the 30 s limit only bounds the wait and does not
        // measure the interval.
        display.StartTicking(1000, [&ticks] { ++ticks; });
        QVERIFY(display.Ticking());
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 1, 30000);  // however loaded the machine
        display.StopTicking();

        // No remaining time before a rate is known: at the start, and at
        // the first second that moved anything.
        display.ShowFigures(1000, 2048 * kMiB, 0);
        QCOMPARE(TextOf(page, "text_leave_time_copy"), Tr("remainingUnknown"));
        display.ShowFigures(1001, 2048 * kMiB, 512 * kMiB);
        QCOMPARE(TextOf(page, "text_leave_time_copy"), Tr("remainingUnknown"));
        // The label follows the installed language, so it is polled with QTRY until the new text
        // appears.
        InstallLanguage(kChinese);
        QTRY_COMPARE(TextOf(page, "text_leave_time_copy"), Tr("remainingUnknown"));
        InstallLanguage(kEnglish);
        QTRY_COMPARE(TextOf(page, "text_leave_time_copy"), QStringLiteral("\u2014"));
        // With the first argument at 1003, 1 GiB of 2 GiB is done: 50% on both the label and the
        // bar, and three seconds used.
        display.ShowFigures(1003, 2048 * kMiB, 1024 * kMiB);
        QCOMPARE(TextOf(page, "prog_text_copy"), QStringLiteral("50%"));
        QCOMPARE(page->findChild<QProgressBar*>(QStringLiteral("prog_copy"))->value(), 50);
        QCOMPARE(TextOf(page, "text_total_size_copy"), QStringLiteral("2.00 GB"));
        QCOMPARE(TextOf(page, "text_had_copyed_size_copy"), QStringLiteral("1.00 GB"));
        QCOMPARE(TextOf(page, "text_had_used_time_copy"), QStringLiteral("00:00:03"));
        QCOMPARE(TextOf(page, "text_leave_time_copy"), QStringLiteral("00:00:02"));  // 1 GiB left at 512 MiB/s

        display.ShowFinished();
        QCOMPARE(TextOf(page, "prog_text_copy"), QStringLiteral("100%"));
        display.ShowReset();
        QCOMPARE(TextOf(page, "prog_text_copy"), QStringLiteral("0%"));
        // After a reset the total reads "0 G", not the "0.00 MB" that SizeText gives.
        QCOMPARE(TextOf(page, "text_total_size_copy"), QStringLiteral("0 G"));
        QCOMPARE(TextOf(page, "text_had_used_time_copy"), Tr("zeroSeconds"));

        // The backup page writes its percent with a blank.
        ProgressDisplay& backup = window.backupPage()->progress();
        backup.StartTicking(10, [] {});
        backup.StopTicking();
        // 42 of 100 gives 42, written "42 %", while the copy page writes "50%".
        backup.ShowFigures(12, 100, 42);
        QCOMPARE(TextOf(window.backupPage()->root(), "prog_text_backup"), QStringLiteral("42 %"));
    }

    void waitingTextsCountTheirDots() {
        CMainDlg window(QDir::tempPath());
        ProgressDisplay& display = window.copyPage()->progress();
        QWidget* page = window.copyPage()->root();
        display.StartWaiting(ProgressDisplay::Waiting::kDiskCheck);
        // Timer 5 belongs to the disk-check wait and fires once a second.
        QVERIFY(display.Timer(5)->isActive());
        QCOMPARE(TextOf(page, "prog_text_copy"), Tr("waitingchkdsk"));
        QCOMPARE(display.Timer(5)->interval(), 1000);
        QStringList shown;
        // The dots run in a cycle of eleven: tick n of 1 to 10 shows n dots, the 11th shows none
        // and the 12th starts again with one.
        for (int i = 0; i < 12; ++i) {
            display.WaitingTick();
            shown << TextOf(page, "prog_text_copy");
        }
        const QString base = Tr("waitingchkdsk");
        QCOMPARE(shown[0], base + QStringLiteral("."));
        QCOMPARE(shown[9], base + QString(10, QLatin1Char('.')));
        QCOMPARE(shown[10], base);  // after ten dots, none
        QCOMPARE(shown[11], base + QStringLiteral("."));

        display.StartWaiting(ProgressDisplay::Waiting::kBootFix);
        // Changing the waiting kind stops timer 5 and runs timer 3 instead.
        QVERIFY(!display.Timer(5)->isActive() && display.Timer(3)->isActive());
        QCOMPARE(TextOf(page, "prog_text_copy"), Tr("waitingCopyBCD"));  // at once, the dots follow
        display.WaitingTick();
        QCOMPARE(TextOf(page, "prog_text_copy"), Tr("waitingCopyBCD") + QStringLiteral("."));
        display.ShowFigures(5, 10, 1);  // a progress tick starts the dots again
        QCOMPARE(display.Dots(), 0);
        display.StopWaiting();
        QVERIFY(!display.Timer(3)->isActive());
        // An unused timer number gives nullptr.
        QCOMPARE(display.Timer(9), nullptr);
    }

    // Posted from another thread, delivered on the UI thread in order.
    void notificationsArriveInOrderOnTheUiThread() {
        Recorder recorder;
        // The events are posted with a null target and reach the recorder through this receiver.
        SetNotificationReceiver(&recorder);
        std::thread worker([] {
            for (int i = 0; i < 500; ++i) FireEventAsync(nullptr, EventThread::kDiskCheckEnded, i);
        });
        // Joining first means all 500 are posted before QTRY runs the event loop to deliver them.
        worker.join();
        QTRY_COMPARE(recorder.values.size(), size_t(500));
        for (int i = 0; i < 500; ++i) QCOMPARE(recorder.values[i], i);
        QVERIFY(std::all_of(recorder.onUiThread.begin(), recorder.onUiThread.end(), [](bool b) { return b; }));
        // The receiver is cleared because the recorder is local and is destroyed when the function
        // ends.
        SetNotificationReceiver(nullptr);
    }

    // A notification reaches only the page it names (or a control inside it).
    void notificationsReachOnlyTheirPage() {
        CMainDlg window(QDir::tempPath());
        QWidget* copyPage = window.copyPage()->root();
        auto* copyCancel = copyPage->findChild<QPushButton*>(QStringLiteral("btn_cancel_copy"));
        auto* copyStart = copyPage->findChild<QPushButton*>(QStringLiteral("btn_start_copy"));
        auto* backupStart = window.backupPage()->root()->findChild<QPushButton*>(QStringLiteral("btn_start_backup"));
        QVERIFY(copyStart->isEnabled() && !copyCancel->isEnabled() && backupStart->isEnabled());

        std::thread worker([copyPage] {
            // The target is a combo box inside the copy page, which is enough to reach that page.
            // Value 0 disables Start and enables Cancel there, while the backup page's Start stays
            // enabled.
            FireEventAsync(copyPage->findChild<QComboBox*>(QStringLiteral("cbx_source")), EventThread::kEnablePage, 0);
        });
        worker.join();
        QTRY_VERIFY(!copyStart->isEnabled());
        QVERIFY(copyCancel->isEnabled());
        QVERIFY(backupStart->isEnabled());

        FireEventAsync(copyPage, 77, 1);  // an unknown kind changes nothing
        FireEventAsync(copyPage, EventThread::kEnablePage, 1);
        // The events are posted even from the UI thread, so only polling sees their effect.
        QTRY_VERIFY(copyStart->isEnabled());
        QVERIFY(!copyCancel->isEnabled());
    }

    // A whole-disk copy carries its partitions one after another inside one
    // step, each counted from zero: the figures add them up, the whole is
    // the plan's figure until the parts move more, and the part shown is
    // the one announced last. A part that moves nothing (zeros) counts none.
    void theFiguresAddUpTheParts() {
        struct Seen {
            int part;
            std::uint64_t done, total, partDone, partTotal;
        };
        std::vector<Seen> seen;
        // Set before Start so the step's function can read the live counters while it reports.
        PageTask* task = nullptr;
        auto op = std::make_unique<tav::ops::Operation>("parts");
        op->Add({"plan", nullptr, [](tav::ops::Operation&, tav::ops::Observer&) { return tav::ops::Done("plan"); }});
        // Only the "partitions" step reports progress; it is the step the TransferShape below
        // names, with 250 as the plan's whole.
        op->Add({"partitions", nullptr, [&seen, &task](tav::ops::Operation&, tav::ops::Observer& o) {
                     const auto look = [&] {
                         seen.push_back({task->PartIndex(), task->DoneBytes(), task->TotalBytes(), task->PartDoneBytes(),
                                         task->PartTotalBytes()});
                     };
                     // Before any part is announced the part index is -1, which shows as 0 after
                     // the +1 below.
                     look();
                     o.StepStarted("partitions", "copying partition 1");
                     // Partition 1 reports 40 of its 100 bytes, so the whole shows 40 of 250.
                     o.Progress({100, 40, 0});
                     look();
                     o.Progress({100, 100, 0});
                     // Partition 1 ends at 100. The zeros part reports nothing, so its part
                     // figures are 0 of 0 and done stays 100.
                     o.StepStarted("partitions", "writing partition 2 as zeros");
                     look();
                     o.StepStarted("partitions", "copying partition 3");
                     // Partition 3's 300 plus the 100 behind makes 400, which replaces the planned
                     // 250.
                     o.Progress({300, 0, 0});
                     look();
                     // 150 of 300 in this part gives 100 + 150 = 250 done of 400.
                     o.Progress({300, 150, 0});
                     look();
                     return tav::ops::Done("partitions");
                 }});
        op->Add({"table", nullptr, [](tav::ops::Operation&, tav::ops::Observer&) { return tav::ops::Done("table"); }});
        {
            // The scope ends the task before the snapshots are checked; after it, task is never
            // read again.
            PageTask run(nullptr, std::move(op), TransferShape{"partitions", true, 250});
            task = &run;
            run.Start();
            QTRY_COMPARE(run.TransferState(), int(PageTask::kTransferFinished));
            QTRY_VERIFY(run.Result().Succeeded());
            QVERIFY(run.TransferStarted());
            // Once finished, done must equal total, whatever total grew to.
            QCOMPARE(run.DoneBytes(), run.TotalBytes());
        }
        const std::vector<std::vector<std::uint64_t>> expected = {
            // part + 1, done, total, part done, part total
            {0, 0, 250, 0, 0},        // the step started: the plan's whole
            {1, 40, 250, 40, 100},    // partition 1
            {2, 100, 250, 0, 0},      // the zeros: partition 1's 100 behind
            {3, 100, 400, 0, 300},    // partition 3 moves more than planned
            {3, 250, 400, 150, 300},
        };
        QCOMPARE(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            // part + 1 turns the -1 index into 0 so it fits in the unsigned vector.
            const std::vector<std::uint64_t> got = {std::uint64_t(seen[i].part + 1), seen[i].done, seen[i].total,
                                                    seen[i].partDone, seen[i].partTotal};
            QCOMPARE(got, expected[i]);
        }
    }
};

TAV_UI_TEST(ProgressTest)
#include "progress_test.moc"
