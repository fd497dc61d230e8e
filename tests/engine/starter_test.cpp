/*
 * Drives the engine's starters, progress and stop through test bodies installed in place of the
 * real reader and writer threads. A shared Script steers those bodies: how many slots to produce
 * and whether to hold, plus the flags and counters they leave behind. Each test starts only once
 * no run is left. TearDown stops whatever runs, waits for it, and restores the thread entry points
 * and drive table that tests change. Only one run at a time is allowed, and CurrentRun keeps the
 * latest one so its figures can be read after it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine_test_bodies.h"
#include "engine/transfer_engine.h"
#include "platform/drive_table.h"
#include "platform/thread.h"

using tavtest::Script;

namespace {

// Polls every 2 ms and returns false once the deadline passes with done still false, so a hung
// engine fails one assertion instead of hanging the suite.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct StarterFixture : ::testing::Test {
    void SetUp() override {
        tavtest::InstallTestBodies();
        // A run left by an earlier test would make the next start answer busy.
        ASSERT_TRUE(WaitUntil([&] { return tav::IsTransferRunning() == 0; }));
    }
    void TearDown() override {
        // The hold is lifted before the stop, in the same order the tests use when they stop a
        // held run.
        Script().hold = false;
        tav::StopTransfer();
        if (auto run = tav::CurrentRun()) tav::WaitForRunEnd(*run, 60000);
        // Tests replace the entry points, for instance with a null reader or writer, so the
        // defaults are put back for the next test.
        for (auto kind : {tav::TransferKind::kCopy, tav::TransferKind::kBackup, tav::TransferKind::kRestore})
            tav::ThreadsFor(kind) = tav::DefaultThreads(kind);
        tav::platform::ClearDriveTable();
    }
    bool Finished() { return Script().readerDone && Script().writerDone; }
    static tav::TransferRequest Copy() {
        tav::TransferRequest r;
        r.kind = tav::TransferKind::kCopy;
        r.source = "/dev/null";
        r.destination = "/dev/null";
        return r;
    }
};

TEST_F(StarterFixture, StreamOfManySlotsArrivesWholeAndInOrder) {
    constexpr std::uint64_t kSlots = 20000;
    tavtest::ResetScript(kSlots);
    // Holding the producer lets totalSectors be set on the run before any slot moves.
    Script().hold = true;
    std::shared_ptr<tav::TransferRun> run;
    ASSERT_EQ(tav::StartTransfer(Copy(), &run), tav::kStartOk);
    // 20000 slots times 8192 sectors gives the run a total to measure progress against.
    run->totalSectors = kSlots * 8192;
    Script().hold = false;
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }, 300));
    ASSERT_TRUE(tav::WaitForRunEnd(*run, 60000));
    EXPECT_EQ(Script().consumed.load(), kSlots);
    EXPECT_EQ(Script().outOfOrder.load(), 0u);
    EXPECT_EQ(run->error.load(), tav::kEngineFinished);
    // The expected count is 20000 / 3 rounded up: (20000 + 2) / 3 = 6667.
    EXPECT_EQ(run->recordsSeen.load(), (kSlots + 2) / 3);
    std::uint64_t total, seen, done;
    std::int32_t err;
    EXPECT_EQ(tav::GetTransferProgress(&total, &seen, &done, &err), 0);
    EXPECT_EQ(done, total);
    EXPECT_EQ(err, tav::kEngineFinished);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    // Once the run has ended, every slot buffer has been freed.
    for (const tav::ExtentSlot& s : run->ring.slots) EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(StarterFixture, ProgressReportsFullWhenFinishedWhateverTheCount) {
    tav::TransferRun run;
    run.totalSectors = 1000;
    run.doneBytes = 12;
    run.error = tav::kEngineFinished;
    std::uint64_t total, seen, done;
    std::int32_t err;
    // 1000 sectors of 512 bytes give 512000. Because the run is finished, done is raised to that
    // total even though only 12 bytes were counted.
    tav::GetTransferProgress(run, &total, &seen, &done, &err);
    EXPECT_EQ(total, 512000u);
    EXPECT_EQ(done, 512000u);
}

TEST_F(StarterFixture, SecondStartWhileRunningReturnsOneAndChangesNothing) {
    tavtest::ResetScript(0);
    Script().hold = true;
    ASSERT_EQ(tav::StartBackup(std::make_unique<tav::BackupHeaderBlock>(), 1 << 20, "/tmp/x.tvb", nullptr),
              tav::kStartOk);
    const std::shared_ptr<tav::TransferRun> backup = tav::CurrentRun();
    // While the backup is held, both other starters answer busy and leave CurrentRun, the image
    // path and the room figure as the backup set them.
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartBusy);
    EXPECT_EQ(tav::StartRestore(u'D', "/tmp/y.tvb", nullptr), tav::kStartBusy);
    EXPECT_EQ(tav::IsTransferRunning(), 1);
    EXPECT_EQ(tav::CurrentRun(), backup);
    EXPECT_EQ(backup->imagePath, "/tmp/x.tvb");
    // The second argument of StartBackup, 1 << 20 = 1048576, lands in imageRoomBytes.
    EXPECT_EQ(backup->imageRoomBytes, 1u << 20);
    // Stopping: the producer ends with 25, the consumer drains and keeps it.
    Script().hold = false;
    tav::StopTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    ASSERT_TRUE(tav::WaitForRunEnd(*backup, 60000));
    EXPECT_EQ(backup->error.load(), tav::kEngineStopped);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    // A copy afterwards is a run of its own, not limited by the backup's
    // free space; the backup's figures stay as they ended.
    tavtest::ResetScript(3);
    // The copy can start only because the backup has ended. It gets a new run with no image path
    // and no room limit.
    ASSERT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartOk);
    const std::shared_ptr<tav::TransferRun> copy = tav::CurrentRun();
    EXPECT_NE(copy, backup);
    EXPECT_EQ(copy->imageRoomBytes, 0u);
    EXPECT_EQ(copy->imagePath, "");
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    ASSERT_TRUE(tav::WaitForRunEnd(*copy, 60000));
    EXPECT_EQ(copy->error.load(), tav::kEngineFinished);
    EXPECT_EQ(backup->error.load(), tav::kEngineStopped);
}

// A running transfer keeps what it was started with: binding its letters
// to other volumes (as refreshing the inventory does) moves nothing.
TEST_F(StarterFixture, ARunKeepsThePathsItStartedWith) {
    tav::platform::BindDriveLetter(u'S', "/srv/source.img");
    tav::platform::BindDriveLetter(u'T', "/srv/dest.img");
    tavtest::ResetScript(5);
    Script().hold = true;
    ASSERT_EQ(tav::StartCopy(u'S', u'T'), tav::kStartOk);
    const std::shared_ptr<tav::TransferRun> run = tav::CurrentRun();
    // Rebinding both letters after the start, T even to the old source, must not reach the paths
    // the run stored.
    tav::platform::ClearDriveTable();
    tav::platform::BindDriveLetter(u'S', "/srv/other.img");
    tav::platform::BindDriveLetter(u'T', "/srv/source.img");
    Script().hold = false;
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    EXPECT_EQ(run->sourcePath, "/srv/source.img");
    EXPECT_EQ(run->destinationPath, "/srv/dest.img");
    EXPECT_EQ(run->sourceLetter, u'S');

    // A letter bound to nothing starts a run with no path, which its
    // threads fail to open: nothing is guessed.
    tavtest::ResetScript(1);
    // The copy must end first, or the next start would answer busy. Q is bound to nothing here, so
    // the run gets an empty destination path.
    ASSERT_TRUE(tav::WaitForRunEnd(*run, 60000));
    ASSERT_EQ(tav::StartRestore(u'Q', "/srv/image.tvb", nullptr), tav::kStartOk);
    EXPECT_EQ(tav::CurrentRun()->destinationPath, "");
    EXPECT_EQ(tav::CurrentRun()->imagePath, "/srv/image.tvb");
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
}

TEST_F(StarterFixture, ThreadCreationFailuresLeaveTheEngineIdle) {
    tavtest::ResetScript(5);
    // A null reader makes the start fail before any thread runs, leaving the engine idle with all
    // slot buffers released.
    tav::ThreadsFor(tav::TransferKind::kCopy).reader = nullptr;
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartReaderFailed);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    for (const tav::ExtentSlot& s : tav::CurrentRun()->ring.slots) EXPECT_EQ(s.buffer, nullptr);

    // No writer: the reader, already running, finds no peer and ends by itself.
    tav::ThreadsFor(tav::TransferKind::kCopy) = {&tavtest::TestReader, nullptr};
    // The start reports the writer failure even though the reader is already running. That run
    // must still end and free its buffers.
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartWriterFailed);
    ASSERT_TRUE(WaitUntil([&] { return Script().readerDone.load(); }));
    EXPECT_TRUE(Script().readerSawNoPeer.load());
    ASSERT_TRUE(tav::WaitForRunEnd(*tav::CurrentRun(), 60000));
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    for (const tav::ExtentSlot& s : tav::CurrentRun()->ring.slots) EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(StarterFixture, ShortStreamsEndWithoutWaitingForAHandshakeTimeOut) {
    // A reader that finishes before the writer looks for it must not make
    // the writer give up: the writer still drains what was committed.
    for (std::uint64_t slots : {0ull + 1, 2ull, 39ull, 40ull, 41ull}) {
        tavtest::ResetScript(slots);
        std::shared_ptr<tav::TransferRun> run;
        ASSERT_EQ(tav::StartTransfer(Copy(), &run), tav::kStartOk);
        ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
        ASSERT_TRUE(tav::WaitForRunEnd(*run, 60000));
        EXPECT_FALSE(Script().writerSawNoPeer.load());
        EXPECT_EQ(Script().consumed.load(), slots);
        EXPECT_EQ(run->error.load(), tav::kEngineFinished);
    }
}

TEST_F(StarterFixture, StopDuringAStream) {
    tavtest::ResetScript(0);  // the producer never runs out
    std::shared_ptr<tav::TransferRun> run;
    ASSERT_EQ(tav::StartTransfer(Copy(), &run), tav::kStartOk);
    // Waiting for more than 100 consumed slots makes the stop land mid-stream rather than before
    // the first slot.
    ASSERT_TRUE(WaitUntil([&] { return Script().consumed > 100; }));
    tav::StopTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    ASSERT_TRUE(tav::WaitForRunEnd(*run, 60000));
    EXPECT_EQ(run->error.load(), tav::kEngineStopped);
    // A stop must not reorder what was consumed before it.
    EXPECT_EQ(Script().outOfOrder.load(), 0u);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
}

}  // namespace
