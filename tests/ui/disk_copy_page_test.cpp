// The Copy page's whole-disk mode driven through its widgets (run under
// xvfb-run) on loop disks: the switch between volumes and disks, the plan
// pictured before the start, a destination too small refused with the
// plan's reason, the question declined (nothing written), and a copy onto
// a larger disk, held in the middle to show the partition it carries,
// whose table sfdisk reads and whose NTFS volume ntfsfix and ntfs-3g read
// back with the source's file.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "platform/fault_injection.h"
#include "support/faults.h"
#include "support/system.h"
#include "ui/copy_handler.h"
#include "ui/disk_plan_view.h"
#include "ui/main_window.h"
#include "ui/strings.h"
#include "ui/task_phase.h"
#include "ui/ui_disks.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::DialogScript;
using tavuitest::FileHash;
using tavuitest::Range;
using tavuitest::ReadTable;
using tavuitest::Table;
using tavuitest::Untouched;

namespace {

std::string Out(const std::vector<std::string>& argv, int* status = nullptr) {
    std::string out;
    const int s = tavtest::Run(argv, &out);
    if (status) *status = s;
    return out;
}

}  // namespace

class DiskCopyPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavuitest::UiDisks> disks_;
    std::unique_ptr<tavtest::LoopDevice> big_, small_;
    std::string sourceFile_;
    std::unique_ptr<CMainDlg> window_;
    tavtest::TransferGate gate_;

    template <class T>
    T* Find(const char* name) {
        return window_->findChild<T*>(QLatin1String(name));
    }
    CCopyHandler* page() { return window_->copyPage(); }
    DiskPlanView* view() { return page()->planView(); }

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
    void DiskMode() {
        QTest::mouseClick(Find<QRadioButton>("radio_disk_copy"), Qt::LeftButton);
        QVERIFY(page()->DiskMode());
    }
    // The plan of the chosen disks, once worked out.
    void WaitForPlan() {
        QTRY_VERIFY_WITH_TIMEOUT(!page()->Planning(), 60000);
        QVERIFY(!view()->SourceBoxes().empty());
        QVERIFY(Find<QPushButton>("btn_start_copy")->isEnabled());
    }
    void RunScript(DialogScript& script) {
        QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
        WaitForScript(script);
    }
    void WaitForScript(DialogScript& script) {
        QTRY_VERIFY2_WITH_TIMEOUT(script.Done(), qPrintable(script.Mismatch()), 120000);
        QApplication::processEvents();
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QTRY_VERIFY_WITH_TIMEOUT(CurrentTaskPhase() == kNoTask && page()->task() == nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!page()->Planning(), 60000);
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
        sourceFile_ = FileHash(disks_->gpt().Part(1), disks_->dir() / "source");
        QCOMPARE(sourceFile_.size(), size_t{64});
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
        if (window_) QTRY_VERIFY_WITH_TIMEOUT(!page()->Planning(), 60000);
        window_.reset();
        SetTaskPhase(kNoTask);
    }

    // Disks, not volumes, once switched; a disk is never offered as both.
    void theModeSwitchOffersDisks() {
        auto* list = Find<QTableView>("disk_list_view_copy");
        QVERIFY(list->isVisible() && !view()->isVisible());
        DiskMode();
        QVERIFY(!list->isVisible() && view()->isVisible());
        QCOMPARE(Find<QLabel>("label_source")->text(), Tr("labelSourceDisk"));
        auto* source = Find<QComboBox>("cbx_source");
        auto* destination = Find<QComboBox>("cbx_destination");
        for (const std::string& disk : {disks_->gpt().path(), disks_->mbr().path(), big_->path()})
            QVERIFY2(source->findData(QString::fromStdString(disk)) >= 0, disk.c_str());
        // No partition of them is a choice.
        QCOMPARE(source->findData(QString::fromStdString(disks_->gpt().Part(1))), -1);
        QCOMPARE(view()->Captions(), QStringList{Tr("planChooseDisks")});
        Choose("cbx_source", disks_->gpt().path());
        QCOMPARE(destination->findData(QString::fromStdString(disks_->gpt().path())), -1);
        QVERIFY(destination->findData(QString::fromStdString(big_->path())) >= 0);
        // The source chosen as another disk brings the first back as a destination.
        Choose("cbx_source", disks_->mbr().path());
        QVERIFY(destination->findData(QString::fromStdString(disks_->gpt().path())) >= 0);

        QTest::mouseClick(Find<QRadioButton>("radio_volume_copy"), Qt::LeftButton);
        QVERIFY(!page()->DiskMode());
        QVERIFY(list->isVisible() && !view()->isVisible());
        QCOMPARE(Find<QLabel>("label_source")->text(), Tr("labelSource"));
        QCOMPARE(source->findData(QString::fromStdString(disks_->mbr().path())), -1);
    }

    // The plan's refusal shows in the picture and, at the start, as the
    // notice of a task that did not start; nothing is written.
    void aDiskTooSmallIsRefused() {
        DiskMode();
        Choose("cbx_source", disks_->gpt().path());
        Choose("cbx_destination", small_->path());
        WaitForPlan();
        QVERIFY(!view()->HasPlan());
        const QString why = view()->Refusal();
        QVERIFY(!why.isEmpty());
        QVERIFY(view()->DestinationBoxes().empty());
        QCOMPARE(view()->Captions().value(2), Tr("planRefused").arg(why));
        DialogScript script({{Tr("taskRefused").arg(why), "button1st"}});
        RunScript(script);
        QVERIFY(Untouched(small_->path(), "24M"));
    }

    // The plan pictured; the question declined writes nothing; accepted,
    // the copy is made and reads back.
    void copiesOntoALargerDisk() {
        DiskMode();
        Choose("cbx_source", disks_->gpt().path());
        Choose("cbx_destination", big_->path());
        WaitForPlan();
        QVERIFY2(view()->HasPlan(), qPrintable(view()->Refusal()));
        QCOMPARE(view()->SourceBoxes().size(), size_t{1});
        QCOMPARE(view()->DestinationBoxes().size(), size_t{1});
        const DiskPlanView::Box& before = view()->SourceBoxes()[0];
        const DiskPlanView::Box& after = view()->DestinationBoxes()[0];
        QCOMPARE(before.lines.value(0), QStringLiteral("1  Data"));
        QCOMPARE(before.lines.value(2), QStringLiteral("NTFS"));
        QCOMPARE(after.lines.value(0), QStringLiteral("1  Data"));
        // 60 of 96 MiB grows into the room of 200 MiB.
        QVERIFY(after.lines.value(1) != before.lines.value(1));
        QVERIFY(after.rect.width() > view()->DestinationBar().width() * 9 / 10);
        QVERIFY(before.rect.width() < view()->SourceBar().width() * 7 / 10);

        const QString question = Tr("confirmDiskCopy").arg(QString::fromStdString(disks_->gpt().path()),
                                                           QString::fromStdString(big_->path()));
        {
            DialogScript script({{question, "button2nd"}});
            RunScript(script);
            QVERIFY(script.seen.value(0).contains(QString::fromStdString(big_->path())));
        }
        QVERIFY(Untouched(big_->path(), "200M"));
        {
            // Held at its second write, the copy shows the partition it carries.
            gate_.HoldAtWrite(2);
            DialogScript script({{question, "button1st"}, {Tr("missionCompleted"), "button1th"}});
            QTest::mouseClick(Find<QPushButton>("btn_start_copy"), Qt::LeftButton);
            const QString part = Tr("diskCopyPart");
            const QString carrying = part.left(part.indexOf(QStringLiteral("%4"))).arg(1).arg(1).arg(1);
            auto* barText = Find<QLabel>("prog_text_copy");
            QTRY_VERIFY2_WITH_TIMEOUT(gate_.Held() && barText->text().startsWith(carrying), qPrintable(barText->text()), 60000);
            QVERIFY(Find<QPushButton>("btn_cancel_copy")->isEnabled() && !Find<QPushButton>("btn_start_copy")->isEnabled());
            QVERIFY(tavuitest::HasContent(tavuitest::Shoot(window_.get(), QStringLiteral("disk_copy_running_en"))));
            gate_.Open();
            WaitForScript(script);
        }
        QCOMPARE(Find<QProgressBar>("prog_copy")->value(), 100);
        QCOMPARE(Find<QLabel>("prog_text_copy")->text(), Tr("diskCopySuccess"));

        const Table table = ReadTable(big_->path());
        QCOMPARE(table.label, QStringLiteral("gpt"));
        QCOMPARE(table.partitions.size(), size_t{1});
        const Table source = ReadTable(disks_->gpt().path());
        QCOMPARE(table.partitions[0].first, source.partitions[0].first);
        QVERIFY(table.partitions[0].second > source.partitions[0].second * 2);
        Range copy(big_->path(), table.partitions[0].first, table.partitions[0].second);
        QVERIFY(!copy.path().empty());
        int status = -1;
        const std::string fix = Out({"ntfsfix", "-n", copy.path()}, &status);
        QVERIFY2(status == 0, fix.c_str());
        QCOMPARE(FileHash(copy.path(), disks_->dir() / "copy"), sourceFile_);
    }
};

TAV_UI_TEST(DiskCopyPageTest)
#include "disk_copy_page_test.moc"
