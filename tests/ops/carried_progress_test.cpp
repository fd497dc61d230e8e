// The progress figures of a transfer count what it carries: ranges a
// sparse file never wrote are neither read nor written, so they are in
// neither the total nor the bytes done.
#include <gtest/gtest.h>

#include <vector>

#include "ops/backup_operation.h"
#include "ops/copy_operation.h"
#include "ops/restore_operation.h"
#include "ops/volume_scan.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

struct Figures : tav::ops::Observer {
    std::vector<tav::ops::TransferProgress> seen;
    void Progress(const tav::ops::TransferProgress& p) override { seen.push_back(p); }
};

// Runs `op` and checks every figure against `carried`: the total is it
// from the first figure that has one, the bytes done never pass it, and
// the last figure is all of it.
void ExpectFiguresOf(tav::ops::Operation& op, std::uint64_t carried) {
    Figures figures;
    const tav::ops::OperationResult result = op.Run(figures);
    ASSERT_TRUE(result.Succeeded()) << result.text;
    ASSERT_FALSE(figures.seen.empty());
    for (const tav::ops::TransferProgress& p : figures.seen) {
        if (p.totalBytes != 0) {
            EXPECT_EQ(p.totalBytes, carried);
        }
        EXPECT_LE(p.doneBytes, carried);
    }
    EXPECT_EQ(figures.seen.back().totalBytes, carried);
    EXPECT_EQ(figures.seen.back().doneBytes, carried);
}

TEST(CarriedProgress, CopyBackupAndRestoreCountOnlyWhatTheyCarry) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
    const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
    ASSERT_FALSE(f.image.empty());
    const std::string source = tavtest::OwnCopy(f);
    tav::ops::VolumeScan scan;
    std::string error;
    ASSERT_TRUE(tav::ops::ScanVolume(source, [] { return false; }, &scan, &error)) << error;
    // The fixture's sparse files allocate far more than they hold: the
    // figures went wrong exactly there.
    ASSERT_GT(scan.sparseExtents, 0u);
    ASSERT_GT(scan.sectors * 512, scan.carriedBytes + (16u << 20));

    tavtest::TempDir dir;
    tav::ops::CopyRequest copy;
    copy.source = source;
    copy.destination = tavtest::Blank(dir / "copy.img", "128M");
    copy.check = false;
    copy.bootFix = false;
    ExpectFiguresOf(*tav::ops::MakeCopy(copy), scan.carriedBytes);

    tav::ops::BackupRequest backup;
    backup.source = source;
    backup.image = dir / "image.tvb";
    ExpectFiguresOf(*tav::ops::MakeBackup(backup), scan.carriedBytes);

    tav::ops::RestoreRequest restore;
    restore.image = backup.image;
    restore.destination = tavtest::Blank(dir / "restored.img", "128M");
    restore.check = false;
    restore.bootFix = false;
    ExpectFiguresOf(*tav::ops::MakeRestore(restore), scan.carriedBytes);
}

}  // namespace
