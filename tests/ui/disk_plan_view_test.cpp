// The picture of a whole-disk copy, from a plan made by hand: every
// partition where its sectors lie on the scale of its own disk, with its
// number, label, size and file system; the destination at the planned
// sizes; a partition left out said so; a refused plan shows its reason and
// no destination boxes.
#include <QTest>

#include "ui/disk_plan_view.h"
#include "ui/partition_list_model.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

tav::DiskPartition Part(int number, std::uint64_t startBytes, std::uint64_t bytes) {
    tav::DiskPartition p;
    p.number = number;
    p.firstSector = startBytes / 512;
    p.sectors = bytes / 512;
    return p;
}

tav::ops::PartitionFacts Facts(int number, tav::ops::VolumeKind kind, const char* fs, const char* label) {
    tav::ops::PartitionFacts f;
    f.number = number;
    f.kind = kind;
    f.fileSystem = fs;
    f.label = label;
    return f;
}

// A 100 GiB disk: an EFI system partition, a Windows of 60 GiB, a data
// volume of 30 GiB that is left out, a recovery partition; copied onto
// 50 GiB, where the Windows shrinks to 45 GiB.
tav::ops::DiskCopyState Plan() {
    tav::ops::DiskCopyState s;
    s.sourceBytes = 100 * kGiB;
    s.destinationBytes = 50 * kGiB;
    s.destinationName = "/dev/sdz (Example disk, 50.0 GiB)";
    s.sourceLayout.style = tav::TableStyle::kGpt;
    s.sourceLayout.diskSectors = s.sourceBytes / 512;
    s.sourceLayout.partitions = {Part(1, kMiB, 100 * kMiB), Part(2, 101 * kMiB, 60 * kGiB),
                                 Part(3, 101 * kMiB + 60 * kGiB, 30 * kGiB), Part(4, 101 * kMiB + 90 * kGiB, 600 * kMiB)};
    s.plan.ok = true;
    s.plan.layout.style = tav::TableStyle::kGpt;
    s.plan.layout.diskSectors = s.destinationBytes / 512;
    const tav::DiskPartition dest[] = {Part(1, kMiB, 100 * kMiB), Part(2, 101 * kMiB, 45 * kGiB),
                                       Part(3, 101 * kMiB + 45 * kGiB, 600 * kMiB)};
    const tav::ops::PartitionFacts facts[] = {Facts(1, tav::ops::VolumeKind::kFat, "FAT32", ""),
                                             Facts(2, tav::ops::VolumeKind::kNtfs, "NTFS", "Windows"),
                                             Facts(4, tav::ops::VolumeKind::kNtfs, "NTFS", "Recovery")};
    const int sourceIndex[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        tav::ops::PlannedPartition r;
        r.source = s.sourceLayout.partitions[sourceIndex[i]];
        r.dest = dest[i];
        r.facts = facts[i];
        s.plan.layout.partitions.push_back(r.dest);
        s.plan.rows.push_back(r);
    }
    s.plan.skipped = {3};
    return s;
}

// The box lies where `p` lies on a bar standing for `diskBytes`.
void ExpectToScale(const DiskPlanView::Box& box, const QRect& bar, const tav::DiskPartition& p, std::uint64_t diskBytes) {
    const double scale = bar.width() / static_cast<double>(diskBytes);
    QVERIFY2(std::abs(box.rect.left() - (bar.left() + p.firstSector * 512 * scale)) <= 1.0, qPrintable(box.lines.join(' ')));
    const double width = std::max(3.0, p.Bytes() * scale);
    QVERIFY2(std::abs(box.rect.width() - width) <= 1.0, qPrintable(box.lines.join(' ')));
    QCOMPARE(box.rect.top(), bar.top());
    QCOMPARE(box.rect.height(), bar.height());
}

}  // namespace

class DiskPlanViewTest : public QObject {
    Q_OBJECT
private slots:
    void drawsBothDisksToScale() {
        DiskPlanView view;
        view.resize(800, view.sizeHint().height());
        const tav::ops::DiskCopyState state = Plan();
        view.ShowState(state, QStringLiteral("/dev/sdy  Big disk"));
        view.show();
        QVERIFY(view.HasPlan());

        QCOMPARE(view.SourceBoxes().size(), size_t{4});
        for (size_t i = 0; i < 4; ++i)
            ExpectToScale(view.SourceBoxes()[i], view.SourceBar(), state.sourceLayout.partitions[i], state.sourceBytes);
        QCOMPARE(view.DestinationBoxes().size(), size_t{3});
        for (size_t i = 0; i < 3; ++i)
            ExpectToScale(view.DestinationBoxes()[i], view.DestinationBar(), state.plan.rows[i].dest, state.destinationBytes);
        // Both bars are as wide, each standing for its own disk.
        QCOMPARE(view.DestinationBar().width(), view.SourceBar().width());

        // What the boxes say: number and label, size, file system; the
        // destination's the planned size; the partition left out says so.
        const QStringList windowsBefore = view.SourceBoxes()[1].lines;
        QCOMPARE(windowsBefore.value(0), QStringLiteral("2  Windows"));
        QCOMPARE(windowsBefore.value(1), CPartitionListViewAdapter::SizeText(60 * kGiB));
        QCOMPARE(windowsBefore.value(2), QStringLiteral("NTFS"));
        const QStringList windowsAfter = view.DestinationBoxes()[1].lines;
        QCOMPARE(windowsAfter.value(0), QStringLiteral("2  Windows"));
        QCOMPARE(windowsAfter.value(1), CPartitionListViewAdapter::SizeText(45 * kGiB));
        QVERIFY(view.SourceBoxes()[2].lines.contains(Tr("planLeftOut")));
        QVERIFY(!view.SourceBoxes()[0].lines.contains(Tr("planLeftOut")));
        QCOMPARE(view.SourceBoxes()[0].lines.value(2), QStringLiteral("FAT32"));
        QCOMPARE(view.DestinationBoxes()[2].lines.value(0), QStringLiteral("3  Recovery"));

        const QStringList captions = view.Captions();
        QVERIFY(captions.value(0).contains(QStringLiteral("/dev/sdy  Big disk")));
        QVERIFY(captions.value(1).contains(QStringLiteral("/dev/sdz (Example disk, 50.0 GiB)")));
        QVERIFY(captions.value(2).isEmpty());
        QVERIFY(tavuitest::HasContent(view.grab().toImage()));

        // Wider, the same boxes stretch with the bars.
        view.resize(1200, view.height());
        ExpectToScale(view.DestinationBoxes()[1], view.DestinationBar(), state.plan.rows[1].dest, state.destinationBytes);
    }

    void aRefusedPlanShowsWhyAndNoDestination() {
        DiskPlanView view;
        view.resize(800, view.sizeHint().height());
        tav::ops::DiskCopyState state = Plan();
        state.plan = {};
        state.plan.refusal = "the destination is 3.2 GiB too small";
        view.ShowState(state, QStringLiteral("/dev/sdy"), QString::fromStdString(state.plan.refusal));
        QVERIFY(!view.HasPlan());
        QCOMPARE(view.SourceBoxes().size(), size_t{4});
        QVERIFY(view.DestinationBoxes().empty());
        QCOMPARE(view.Captions().value(2), Tr("planRefused").arg(QStringLiteral("the destination is 3.2 GiB too small")));
        // Without facts, a box names its partition by its kind.
        QVERIFY(view.SourceBoxes()[1].lines.value(0).startsWith(QStringLiteral("2  ")));

        view.ShowPlanning();
        QVERIFY(view.SourceBoxes().empty());
        QCOMPARE(view.Captions(), QStringList{Tr("planWorking")});
        view.Clear();
        QCOMPARE(view.Captions(), QStringList{Tr("planChooseDisks")});
    }

    // A disk to back up, or the disk kept in an image before its
    // destination is chosen: the source alone, to scale, its boxes saying
    // what each partition holds; a refusal written below it; the texts the
    // purpose's own.
    void drawsADiskAlone_data() {
        QTest::addColumn<int>("purpose");
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("refused");
        QTest::newRow("backup") << int(DiskPlanView::Purpose::kBackup) << Tr("planChooseDiskToBackUp") << QString()
                                << Tr("planBackupRefused");
        QTest::newRow("restore") << int(DiskPlanView::Purpose::kRestore) << Tr("planChooseDiskImage")
                                 << Tr("planChooseDiskImage") << Tr("planRestoreRefused");
    }
    void drawsADiskAlone() {
        QFETCH(int, purpose);
        QFETCH(QString, waiting);
        QFETCH(QString, below);
        QFETCH(QString, refused);
        DiskPlanView view;
        view.resize(800, view.sizeHint().height());
        view.SetPurpose(static_cast<DiskPlanView::Purpose>(purpose));
        QCOMPARE(view.Captions(), QStringList{waiting});

        tav::ops::DiskCopyState state = Plan();
        state.plan = {};
        state.destinationBytes = 0;
        state.destinationName.clear();
        for (const tav::ops::PlannedPartition& r : Plan().plan.rows) state.sourceFacts.push_back(r.facts);
        view.ShowDisk(state, QStringLiteral("/dev/sdy"));
        view.show();
        QVERIFY(view.ShowsDiskAlone());
        QVERIFY(!view.HasPlan());
        QVERIFY(view.DestinationBoxes().empty());
        QCOMPARE(view.SourceBoxes().size(), size_t{4});
        for (size_t i = 0; i < 4; ++i)
            ExpectToScale(view.SourceBoxes()[i], view.SourceBar(), state.sourceLayout.partitions[i], state.sourceBytes);
        // Its facts say what each holds; the one without says its kind, and nothing is "left out".
        QCOMPARE(view.SourceBoxes()[1].lines.value(0), QStringLiteral("2  Windows"));
        QCOMPARE(view.SourceBoxes()[1].lines.value(2), QStringLiteral("NTFS"));
        QCOMPARE(view.SourceBoxes()[0].lines.value(2), QStringLiteral("FAT32"));
        for (const DiskPlanView::Box& box : view.SourceBoxes()) QVERIFY(!box.lines.contains(Tr("planLeftOut")));
        const QStringList captions = view.Captions();
        QVERIFY(captions.value(0).contains(QStringLiteral("/dev/sdy")));
        QVERIFY(captions.value(0).contains(CPartitionListViewAdapter::SizeText(100 * kGiB)));
        QCOMPARE(captions.value(1), below);
        QVERIFY(captions.value(2).isEmpty());
        QVERIFY(tavuitest::HasContent(view.grab().toImage()));
        const int alone = view.SourceBar().top();

        view.ShowDisk(state, QStringLiteral("/dev/sdy"), QStringLiteral("partition 2 is hibernated"));
        QCOMPARE(view.Captions().value(2), refused.arg(QStringLiteral("partition 2 is hibernated")));
        QCOMPARE(view.SourceBoxes().size(), size_t{4});
        // Room below the bar for the reason.
        QVERIFY(view.SourceBar().top() <= alone);
        QVERIFY(view.DestinationBar().top() > view.SourceBar().bottom());
    }
};

TAV_UI_TEST(DiskPlanViewTest)
#include "disk_plan_view_test.moc"
