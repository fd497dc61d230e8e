#include <gtest/gtest.h>

#include "ntfs/cluster_bitmap.h"
#include "engine/free_extents.h"
#include "ops/progress.h"

namespace {

TEST(FreeExtents, LargestFirstAndGrantsFromItsStart) {
    // Free: [2,5) [8,16) [20,24) [26,30), cluster 30 onwards taken.
    tav::ClusterBitmap taken = tav::MakeClusterBitmap(32, 0);
    taken.bytes.assign(4, 0xFF);
    for (auto [a, b] : {std::pair{2, 5}, {8, 16}, {20, 24}, {26, 30}})
        for (int c = a; c < b; ++c) taken.bytes[static_cast<size_t>(c) / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
    tav::FreeExtentList list = tav::BuildFreeExtents(taken);
    ASSERT_EQ(list.bySize.size(), 4u);
    EXPECT_EQ(list.freeClusters, 19u);
    EXPECT_EQ(list.bySize.begin()->start, 8u);
    EXPECT_EQ(std::next(list.bySize.begin())->start, 20u);  // equal lengths: lower cluster first

    std::uint64_t start = 0, got = 0;
    ASSERT_TRUE(tav::AllocateExtent(list, 3, &start, &got));
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(got, 3u);
    ASSERT_TRUE(tav::AllocateExtent(list, 5, &start, &got));  // exactly the rest of the head
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(list.bySize.size(), 3u);
    ASSERT_TRUE(tav::AllocateExtent(list, 10, &start, &got));  // more than the head: a partial grant
    EXPECT_EQ(start, 20u);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(list.freeClusters, 7u);
    while (tav::AllocateExtent(list, 100, &start, &got)) {}
    EXPECT_EQ(list.freeClusters, 0u);
    EXPECT_FALSE(tav::AllocateExtent(list, 1, &start, &got));
}

TEST(FreeExtents, RangesAreTakenByPositionAndTheReserveComesLast) {
    tav::ClusterBitmap taken = tav::MakeClusterBitmap(100, 0);
    tav::MarkClustersUsed(taken, 40, 10);  // free: [0,40) [50,100)
    tav::FreeSpace space;
    tav::ClusterBitmap outside = taken;
    tav::MarkClustersUsed(outside, 50, 20);  // [50,70) is the reserve
    space.outside = tav::BuildFreeExtents(outside);
    space.reserve = tav::BuildFreeExtents(taken, 50, 70);
    EXPECT_EQ(space.FreeClusters(), 90u);
    EXPECT_EQ(tav::FreeRunAt(space.outside, 10), 30u);
    EXPECT_EQ(tav::FreeRunAt(space.outside, 45), 0u);
    // A range inside one extent splits it; one that crosses taken clusters
    // or is partly gone is refused and changes nothing.
    EXPECT_TRUE(tav::TakeRange(space.outside, 10, 5));
    EXPECT_FALSE(tav::TakeRange(space.outside, 12, 2));
    EXPECT_FALSE(tav::TakeRange(space.outside, 35, 10));
    EXPECT_TRUE(tav::TakeRange(space.reserve, 55, 5));
    EXPECT_EQ(space.FreeClusters(), 80u);
    EXPECT_EQ(tav::FreeRunAt(space.outside, 0), 10u);
    EXPECT_EQ(tav::FreeRunAt(space.outside, 15), 25u);
    // Allocation empties everything outside the reserve before touching it.
    std::uint64_t start = 0, got = 0, fromOutside = 0;
    while (space.outside.freeClusters > 0 && tav::AllocateExtent(space, 1000, &start, &got)) {
        EXPECT_TRUE(start < 50 || start >= 70) << start;
        fromOutside += got;
    }
    EXPECT_EQ(fromOutside, 65u);
    ASSERT_TRUE(tav::AllocateExtent(space, 1000, &start, &got));
    EXPECT_EQ(start, 60u);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(space.FreeClusters(), 5u);
}

TEST(ClusterBitmap, MarksBitsAndNeverPastTheVolume) {
    tav::ClusterBitmap b = tav::MakeClusterBitmap(70, 16);
    tav::MarkClustersUsed(b, 3, 30);
    tav::MarkClustersUsed(b, 65, 100);
    for (std::uint64_t c = 0; c < 70; ++c)
        EXPECT_EQ(tav::IsClusterUsed(b, c), (c >= 3 && c < 33) || c >= 65) << c;
    EXPECT_EQ(b.bytes[8], 0x3E);  // clusters 65..69 of byte 8, not 70 and 71
    for (std::size_t i = 9; i < b.bytes.size(); ++i) EXPECT_EQ(b.bytes[i], 0);
}

TEST(Progress, FiguresFollowTheCounters) {
    tav::ProgressClock clock;
    clock.startSeconds = 1000;
    const std::uint64_t total = 4ull << 30;
    tav::ProgressFigures f = tav::ProgressTick(clock, total, 0, 1000);
    EXPECT_EQ(f.percent, 0);
    EXPECT_EQ(f.elapsed, "00:00:00");
    EXPECT_EQ(f.total, "4.00 GB");
    EXPECT_EQ(f.copied, "0.00 MB");
    EXPECT_EQ(f.remaining, "");  // no figure before a rate is known
    f = tav::ProgressTick(clock, total, 512ull << 20, 1002);  // first progress: no rate yet
    EXPECT_EQ(f.remaining, "");
    EXPECT_FALSE(f.remainingComputed);
    f = tav::ProgressTick(clock, total, 1536ull << 20, 1012);  // 1.5 GiB in 10 s since first progress
    EXPECT_EQ(f.percent, 37);
    EXPECT_EQ(f.copied, "1.50 GB");
    EXPECT_EQ(f.elapsed, "00:00:12");
    EXPECT_EQ(f.remaining, "00:00:16");  // 2.5 GiB at 153.6 MiB/s
    f = tav::ProgressTick(clock, total, 0, 4700);
    EXPECT_EQ(f.elapsed, "01:01:40");
    EXPECT_EQ(f.remaining, "00:00:16");  // kept while nothing new is computed
    EXPECT_FALSE(f.remainingComputed);
}

TEST(Progress, EdgesOfTheFigures) {
    tav::ProgressClock clock;
    tav::ProgressFigures f = tav::ProgressTick(clock, 0, 0, 0);
    EXPECT_EQ(f.percent, 0);  // a total of 0, without dividing
    EXPECT_EQ(f.total, "0.00 GB");
    f = tav::ProgressTick(clock, 4ull << 30, (1023ull << 20) + (1ull << 20) * 99 / 100, 25 * 3600);
    EXPECT_EQ(f.copied, "1023.99 MB");
    EXPECT_EQ(f.elapsed, "25:00:00");  // hours do not wrap at a day
    f = tav::ProgressTick(clock, 4ull << 30, 1024ull << 20, 25 * 3600 + 1);
    EXPECT_EQ(f.copied, "1.00 GB");
    EXPECT_TRUE(f.remainingComputed);
    f = tav::ProgressTick(clock, 1000, 1500, 25 * 3600 + 2);
    EXPECT_EQ(f.percent, 100);  // more done than the total counted never shows above 100
}

}  // namespace
