/*
 * Tests the slot ring of a transfer run and the engine's error texts. The fixture resets the ring
 * before each test and releases it after. CommitSlot takes slots in order and RetireSlot hands
 * them back from the head, so the free index and the head index move round one ring of kRingSlots.
 * A full ring answers -1 for a free slot, and an empty one answers -1 for its head.
 */
#include <gtest/gtest.h>

#include "engine/engine_error.h"
#include "engine/extent_ring.h"
#include "engine/transfer_run.h"

namespace {

struct RingFixture : ::testing::Test {
    tav::TransferRun e;
    void SetUp() override { tav::ResetRing(e); }
    void TearDown() override { tav::ReleaseRing(e); }
};

TEST_F(RingFixture, FillsToFullAndDrainsToEmpty) {
    EXPECT_EQ(tav::HeadSlotIndex(e), -1);
    for (int i = 0; i < tav::kRingSlots; ++i) {
        ASSERT_EQ(tav::FreeSlotIndex(e), i);
        ASSERT_NE(e.ring.slots[static_cast<size_t>(i)].buffer, nullptr);
        tav::CommitSlot(e);
    }
    EXPECT_EQ(tav::FreeSlotIndex(e), -1);
    EXPECT_EQ(e.filled.Count(), tav::kRingSlots);
    EXPECT_EQ(tav::HeadSlotIndex(e), 0);
    tav::RetireSlot(e);
    EXPECT_EQ(tav::FreeSlotIndex(e), 0);  // the retired slot is the next free one
    EXPECT_EQ(tav::HeadSlotIndex(e), 1);
    for (int i = 1; i < tav::kRingSlots; ++i) tav::RetireSlot(e);
    EXPECT_EQ(tav::HeadSlotIndex(e), -1);
    EXPECT_EQ(e.ring.head, 0);  // wrapped from 39
}

TEST_F(RingFixture, HeadWrapsAroundTheEnd) {
    // Set by hand, head 39 with one slot in use makes the free slot wrap to 0, because 39 is the
    // ring's last index.
    e.ring.head = 39;
    e.ring.count = 1;
    EXPECT_EQ(tav::FreeSlotIndex(e), 0);
    EXPECT_EQ(tav::HeadSlotIndex(e), 39);
    tav::RetireSlot(e);
    EXPECT_EQ(e.ring.head, 0);
    EXPECT_EQ(e.ring.count, 0);
}

TEST_F(RingFixture, WaitFreeSlotGivesUpOnStopWhileFull) {
    // With every slot committed none is free, so once a stop is requested WaitFreeSlot returns -1
    // instead of waiting.
    for (int i = 0; i < tav::kRingSlots; ++i) tav::CommitSlot(e);
    e.stop.request_stop();
    EXPECT_EQ(tav::WaitFreeSlot(e), -1);
}

TEST_F(RingFixture, ResetClearsSlotsAndReleaseFreesBuffers) {
    e.ring.slots[5].mftRecord = 9;
    e.ring.slots[5].chunkBytes = 7;
    e.ring.count = 3;
    tav::ResetRing(e);
    EXPECT_EQ(e.ring.slots[5].mftRecord, 0u);
    EXPECT_EQ(e.ring.slots[5].chunkBytes, 0u);
    EXPECT_EQ(e.ring.count, 0);
    tav::ReleaseRing(e);
    for (const tav::ExtentSlot& s : e.ring.slots) EXPECT_EQ(s.buffer, nullptr);
}

TEST(EngineErrorText, TextsPerCode) {
    struct Case {
        std::int32_t code;
        const char* text;
    } cases[] = {{0, "Not found Error!"},
                 {1, "Running Error!"},
                 {16, "Running Error!"},
                 {23, "Running Error!"},
                 {24, "The disk space is not enough."},
                 {25, " The operation is stopped."},
                 {26, "The disk space is not enough."},
                 {255, "The copy is completed."},
                 {28, "unchanged"},
                 {-1, "unchanged"}};
    // Each case starts from "unchanged", so codes with no text, such as 28 and -1, must leave the
    // string as it was.
    for (const Case& c : cases) {
        std::string text = "unchanged";
        tav::EngineErrorText(c.code, text);
        EXPECT_EQ(text, c.text) << c.code;
    }
}

}  // namespace
