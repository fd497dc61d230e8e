#include <gtest/gtest.h>

#include "engine/cluster_bitmap.h"
#include "engine/free_extents.h"
#include "engine/progress.h"

namespace {

TEST(FreeExtents, LargestFirstAndGrantsFromItsStart) {
    // Free: [2,5) [8,16) [20,24) [26,30), cluster 30 onwards taken.
    std::vector<bool> taken(32, true);
    for (auto [a, b] : {std::pair{2, 5}, {8, 16}, {20, 24}, {26, 30}})
        for (int c = a; c < b; ++c) taken[static_cast<size_t>(c)] = false;
    tav::FreeExtentList list = tav::BuildFreeExtents(taken);
    ASSERT_EQ(list.extents.size(), 4u);
    EXPECT_EQ(list.freeClusters, 19u);
    EXPECT_EQ(list.extents.front().start, 8u);
    EXPECT_EQ((++list.extents.begin())->start, 20u);  // equal lengths: lower cluster first

    std::uint64_t start = 0, got = 0;
    ASSERT_TRUE(tav::AllocateExtent(list, 3, &start, &got));
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(got, 3u);
    ASSERT_TRUE(tav::AllocateExtent(list, 5, &start, &got));  // exactly the rest of the head
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(list.extents.size(), 3u);
    ASSERT_TRUE(tav::AllocateExtent(list, 10, &start, &got));  // more than the head: a partial grant
    EXPECT_EQ(start, 20u);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(list.freeClusters, 7u);
    while (tav::AllocateExtent(list, 100, &start, &got)) {}
    EXPECT_EQ(list.freeClusters, 0u);
    EXPECT_FALSE(tav::AllocateExtent(list, 1, &start, &got));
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
    f = tav::ProgressTick(clock, total, 512ull << 20, 1002);  // first progress: no rate yet
    EXPECT_EQ(f.remaining, "00:00:00");
    f = tav::ProgressTick(clock, total, 1536ull << 20, 1012);  // 1.5 GiB in 10 s since first progress
    EXPECT_EQ(f.percent, 37);
    EXPECT_EQ(f.copied, "1.50 GB");
    EXPECT_EQ(f.elapsed, "00:00:12");
    EXPECT_EQ(f.remaining, "00:00:16");  // 2.5 GiB at 153.6 MiB/s
    f = tav::ProgressTick(clock, total, 0, 4700);
    EXPECT_EQ(f.elapsed, "01:01:40");
    EXPECT_EQ(f.remaining, "00:00:16");  // kept while nothing new is computed
}

}  // namespace
