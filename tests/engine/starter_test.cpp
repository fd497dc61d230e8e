#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine_test_bodies.h"
#include "engine/transfer_engine.h"
#include "platform/thread.h"

using tavtest::Script;

namespace {

bool WaitUntil(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct StarterFixture : ::testing::Test {
    tav::TransferEngine& e = tav::Engine();
    void SetUp() override {
        tavtest::InstallTestBodies();
        ASSERT_TRUE(WaitUntil([&] { return tav::IsTransferRunning() == 0; }));
    }
    void TearDown() override {
        Script().hold = false;
        tav::StopTransfer();
        WaitUntil([&] { return e.readerThread == 0 && e.writerThread == 0; });
        for (auto kind : {tav::TransferKind::kCopy, tav::TransferKind::kBackup, tav::TransferKind::kRestore})
            tav::ThreadsFor(kind) = tav::DefaultThreads(kind);
    }
    bool Finished() { return Script().readerDone && Script().writerDone; }
};

TEST_F(StarterFixture, StreamOfManySlotsArrivesWholeAndInOrder) {
    constexpr std::uint64_t kSlots = 20000;
    tavtest::ResetScript(kSlots);
    e.totalSectors = kSlots * 8192;
    ASSERT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartOk);
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }, 300));
    EXPECT_EQ(Script().consumed.load(), kSlots);
    EXPECT_EQ(Script().outOfOrder.load(), 0u);
    EXPECT_EQ(e.error.load(), tav::kEngineFinished);
    EXPECT_EQ(e.recordsSeen.load(), (kSlots + 2) / 3);
    std::uint64_t total, seen, done;
    std::int32_t err;
    EXPECT_EQ(tav::GetTransferProgress(&total, &seen, &done, &err), 0);
    EXPECT_EQ(done, total);
    EXPECT_EQ(err, tav::kEngineFinished);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    EXPECT_FALSE(e.semaphore.load());
    for (const tav::ExtentSlot& s : e.ring.slots) EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(StarterFixture, ProgressReportsFullWhenFinishedWhateverTheCount) {
    e.totalSectors = 1000;
    e.doneBytes = 12;
    e.error = tav::kEngineFinished;
    std::uint64_t total, seen, done;
    std::int32_t err;
    tav::GetTransferProgress(&total, &seen, &done, &err);
    EXPECT_EQ(total, 512000u);
    EXPECT_EQ(done, 512000u);
    e.error = 0;
}

TEST_F(StarterFixture, SecondStartWhileRunningReturnsOneAndChangesNothing) {
    tavtest::ResetScript(0);
    Script().hold = true;
    ASSERT_EQ(tav::StartBackup(std::make_unique<tav::BackupHeaderBlock>(), 1 << 20, "/tmp/x.tvb", nullptr),
              tav::kStartOk);
    const std::uintptr_t reader = e.readerThread, writer = e.writerThread;
    const std::string path = e.imagePath;
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartBusy);
    EXPECT_EQ(tav::StartRestore(u'D', "/tmp/y.tvb", nullptr), tav::kStartBusy);
    EXPECT_EQ(tav::IsTransferRunning(), 1);
    EXPECT_EQ(e.readerThread.load(), reader);
    EXPECT_EQ(e.writerThread.load(), writer);
    EXPECT_EQ(e.imagePath, path);
    EXPECT_EQ(e.freeSectorLimit.load(), (1u << 20) / 512);
    // Stopping: the producer ends with 25, the consumer drains and keeps it.
    Script().hold = false;
    tav::StopTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    EXPECT_EQ(e.error.load(), tav::kEngineStopped);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    // A copy afterwards is not limited by the backup's free space.
    tavtest::ResetScript(3);
    ASSERT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartOk);
    EXPECT_EQ(e.freeSectorLimit.load(), 0u);
    EXPECT_EQ(e.imagePath, "");
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    EXPECT_EQ(e.error.load(), tav::kEngineFinished);
}

TEST_F(StarterFixture, LeftoverThreadFieldsAndSemaphore) {
    // A thread field still set without a semaphore: 2 for the reader, 3 for the writer.
    e.readerThread = 77;
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartReaderLeft);
    e.readerThread = 0;
    e.writerThread = 78;
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartWriterLeft);
    e.writerThread = 0;
    // A semaphore left behind by a transfer whose threads are gone.
    e.semaphore = true;
    EXPECT_EQ(tav::IsTransferRunning(), 0);
    EXPECT_FALSE(e.semaphore.load());
    e.semaphore = true;
    tavtest::ResetScript(5);
    EXPECT_EQ(tav::StartRestore(u'E', "/tmp/z.tvb", nullptr), tav::kStartOk);
    EXPECT_EQ(e.imagePath, "/tmp/z.tvb");
    EXPECT_EQ(e.sourceLetter.load(), u'E');
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    EXPECT_EQ(Script().consumed.load(), 5u);
}

TEST_F(StarterFixture, ThreadCreationFailuresLeaveTheEngineIdle) {
    tavtest::ResetScript(5);
    tav::ThreadsFor(tav::TransferKind::kCopy).reader = nullptr;
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartReaderFailed);
    EXPECT_FALSE(e.semaphore.load());
    EXPECT_EQ(e.readerThread.load(), 0u);
    for (const tav::ExtentSlot& s : e.ring.slots) EXPECT_EQ(s.buffer, nullptr);

    // No writer: the reader, already running, finds no peer and ends by itself.
    tav::ThreadsFor(tav::TransferKind::kCopy) = {&tavtest::TestReader, nullptr};
    EXPECT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartWriterFailed);
    EXPECT_FALSE(e.semaphore.load());
    EXPECT_EQ(e.readerThread.load(), 0u);
    EXPECT_EQ(e.writerThread.load(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return Script().readerDone.load(); }));
    EXPECT_TRUE(Script().readerSawNoPeer.load());
    EXPECT_EQ(tav::IsTransferRunning(), 0);
}

TEST_F(StarterFixture, ShortStreamsEndWithoutWaitingForAHandshakeTimeOut) {
    // A reader that finishes before the writer looks for it must not make
    // the writer give up: the writer still drains what was committed.
    for (std::uint64_t slots : {0ull + 1, 2ull, 39ull, 40ull, 41ull}) {
        tavtest::ResetScript(slots);
        ASSERT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartOk);
        ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
        EXPECT_FALSE(Script().writerSawNoPeer.load());
        EXPECT_EQ(Script().consumed.load(), slots);
        EXPECT_EQ(e.error.load(), tav::kEngineFinished);
    }
}

TEST_F(StarterFixture, StopDuringAStream) {
    tavtest::ResetScript(0);  // the producer never runs out
    ASSERT_EQ(tav::StartCopy(u'C', u'D'), tav::kStartOk);
    ASSERT_TRUE(WaitUntil([&] { return Script().consumed > 100; }));
    tav::StopTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    EXPECT_EQ(e.error.load(), tav::kEngineStopped);
    EXPECT_EQ(Script().outOfOrder.load(), 0u);
    EXPECT_EQ(tav::IsTransferRunning(), 0);
}

}  // namespace
