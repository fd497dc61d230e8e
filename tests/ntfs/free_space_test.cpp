// Free space counted in an unmounted volume's $Bitmap, on volumes whose
// size and $Bitmap disagree.
#include <gtest/gtest.h>

#include "fuzz/free_space_volume.h"
#include "ntfs/free_space.h"
#include "support/system.h"

namespace {

// $Bitmap's record with one non-resident $DATA of `allocated` bytes over
// the run list `runs`.
std::vector<std::uint8_t> BitmapRecord(std::uint64_t allocated, std::vector<std::uint8_t> runs, std::uint64_t lastVcn) {
    std::vector<std::uint8_t> r(1024, 0);
    tav::PutLe32(r.data(), tav::ntfs::kFileSignature);
    tav::PutLe16(r.data() + 0x04, 0x30);
    tav::PutLe16(r.data() + 0x06, 3);
    tav::PutLe16(r.data() + 0x14, 0x38);
    tav::PutLe16(r.data() + 0x16, tav::ntfs::kRecordInUse);
    tav::PutLe32(r.data() + 0x18, 0x38 + 0x48 + 8);
    tav::PutLe32(r.data() + 0x1C, 1024);
    std::uint8_t* a = r.data() + 0x38;
    tav::PutLe32(a, tav::ntfs::kAttrTypeData);
    tav::PutLe32(a + 4, 0x48);
    a[8] = 1;
    tav::PutLe16(a + 0x0A, 0x40);
    tav::PutLe64(a + 0x18, lastVcn);
    tav::PutLe16(a + 0x20, 0x40);
    for (int i = 0; i < 3; ++i) tav::PutLe64(a + 0x28 + 8 * i, allocated);
    std::copy(runs.begin(), runs.end(), a + 0x40);
    tav::PutLe32(a + 0x48, tav::ntfs::kAttrTypeEnd);
    return r;
}

TEST(FreeSpace, OnlyClustersTheBitmapCoversAndMarksFreeCountAsFree) {
    // 512-byte clusters; the bitmap's one cluster lies at LCN 36, behind the
    // $MFT, and marks the first 40 clusters used.
    std::vector<std::uint8_t> bitmap(512, 0);
    for (int i = 0; i < 5; ++i) bitmap[static_cast<std::size_t>(i)] = 0xFF;
    const std::vector<std::uint8_t> oneCluster{0x11, 0x01, 0x24, 0x00};
    struct Case {
        const char* what;
        std::uint64_t sectors;
        std::uint64_t allocated;
        std::vector<std::uint8_t> runs;
        std::uint64_t lastVcn;
        bool counted;
        std::uint64_t freeClusters;
    } cases[] = {
        {"sound", 64, 512, oneCluster, 0, true, 24},
        // The volume claims a million clusters: those the bitmap does not
        // reach count as used, and nothing is read past its buffer.
        {"volume claims more", 1000000, 512, oneCluster, 0, true, 4096 - 40},
        // The bitmap claims a terabyte and 64 clusters: only what the volume
        // needs is read.
        {"bitmap claims more", 64, 1ull << 40, {0x11, 0x40, 0x24, 0x00}, 63, true, 24},
        // Both claim exabytes: what is read and counted is bounded by the
        // device, not by either claim.
        {"volume and bitmap claim exabytes", 1ull << 60, 1ull << 40, {0x11, 0x40, 0x24, 0x00}, 63, true, 4096 - 40},
        // The bitmap lies past the end of the volume's file.
        {"bitmap outside", 64, 512, {0x21, 0x01, 0x00, 0x10, 0x00}, 0, false, 0},
    };
    tavtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> input(8, 0);
        tav::PutLe64(input.data(), c.sectors);
        const std::vector<std::uint8_t> record = BitmapRecord(c.allocated, c.runs, c.lastVcn);
        input.insert(input.end(), record.begin(), record.end());
        input.insert(input.end(), bitmap.begin(), bitmap.end());
        const std::vector<std::uint8_t> volume = tavfuzz::FreeSpaceVolume(input.data(), input.size());
        const std::string path = dir / "volume.img";
        tavtest::WriteFile(path, std::string(volume.begin(), volume.end()));
        std::uint64_t freeBytes = ~0ull;
        EXPECT_EQ(tav::NtfsFreeBytes(path, &freeBytes), c.counted);
        if (c.counted) {
            EXPECT_EQ(freeBytes, c.freeClusters * 512);
        }
    }
}

}  // namespace
