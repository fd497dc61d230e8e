// The free clusters of FAT volumes that mkfs.fat made and mtools filled:
// zeroing every range reported free leaves every file as mtools reads it
// and a volume fsck.fat finds clean, and the ranges cover most of what
// the volume leaves free.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "device/fat_usage.h"
#include "support/system.h"

namespace {


class FatUsageTest : public ::testing::TestWithParam<int> {
protected:
    tavtest::TempDir dir_;
};

TEST_P(FatUsageTest, ZeroingTheFreeRangesKeepsEveryFile) {
    const int bits = GetParam();
    const std::string volume = dir_ / "fat.img";
    const char* size = bits == 12 ? "4M" : bits == 16 ? "64M" : "300M";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", size, volume}), 0);
    ASSERT_EQ(tavtest::Run({"mkfs.fat", "-F", std::to_string(bits), volume}), 0);
    // Files written, one deleted (its clusters free again, its bytes left).
    const std::string big(bits == 12 ? 600000 : 3000000, 'b');
    tavtest::WriteFile(dir_ / "big.bin", big);
    tavtest::WriteFile(dir_ / "gone.bin", std::string(bits == 12 ? 700000 : 5000000, 'g'));
    tavtest::WriteFile(dir_ / "small.txt", "small file\n");
    for (const char* f : {"big.bin", "gone.bin", "small.txt"})
        ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", volume, dir_ / f, std::string("::/") + f}), 0);
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mmd", "-i", volume, "::/DIR"}), 0);
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", volume, dir_ / "big.bin", "::/DIR/AGAIN.BIN"}), 0);
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mdel", "-i", volume, "::/gone.bin"}), 0);

    std::string bytes = tavtest::ReadFile(volume);
    const tav::SectorReader read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        if ((lba + count) * 512 > bytes.size()) return false;
        std::memcpy(out, bytes.data() + lba * 512, std::size_t{count} * 512);
        return true;
    };
    std::vector<tav::ByteRange> free;
    std::string why;
    ASSERT_TRUE(tav::FatFreeRanges(read, bytes.size(), &free, &why)) << why;
    ASSERT_FALSE(free.empty());
    std::uint64_t freeBytes = 0;
    for (const tav::ByteRange& r : free) {
        ASSERT_LE(r.at + r.bytes, bytes.size());
        std::memset(bytes.data() + r.at, 0, r.bytes);
        freeBytes += r.bytes;
    }
    // What the deleted file held is among what is free.
    EXPECT_EQ(bytes.find(std::string(4096, 'g')), std::string::npos);
    tavtest::WriteFile(volume, bytes);
    std::string out;
    EXPECT_EQ(tavtest::Run({"fsck.fat", "-n", volume}, &out), 0) << out;
    for (const char* f : {"::/big.bin", "::/DIR/AGAIN.BIN"}) {
        ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", volume, f}, &out), 0);
        EXPECT_TRUE(out == big) << f;
    }
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", volume, "::/small.txt"}, &out), 0);
    EXPECT_EQ(out, "small file\n");
    // Most of the volume is free, and reported so.
    EXPECT_GT(freeBytes, bytes.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatUsageTest, ::testing::Values(12, 16, 32));

// A boot sector that is no FAT's, or that claims more than its partition,
// is refused: every sector is read then.
TEST(FatUsage, BootSectorsItDoesNotTrustAreRefused) {
    std::vector<std::uint8_t> disk(1u << 20, 0);
    const tav::SectorReader read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        if ((lba + count) * 512 > disk.size()) return false;
        std::memcpy(out, disk.data() + lba * 512, std::size_t{count} * 512);
        return true;
    };
    std::vector<tav::ByteRange> free;
    std::string why;
    EXPECT_FALSE(tav::FatFreeRanges(read, disk.size(), &free, &why));  // zeros
    // A FAT16 boot sector for 64 MiB on a 1 MiB partition.
    const std::uint8_t boot[] = {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't', 0x00, 0x02, 0x04, 0x04, 0x00,
                                 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8, 0x40, 0x00};
    std::memcpy(disk.data(), boot, sizeof boot);
    disk[0x20] = 0x00;
    disk[0x21] = 0x00;
    disk[0x22] = 0x02;  // 131072 sectors
    disk[510] = 0x55;
    disk[511] = 0xAA;
    EXPECT_FALSE(tav::FatFreeRanges(read, disk.size(), &free, &why));
    EXPECT_NE(why.find("larger than its partition"), std::string::npos) << why;
    EXPECT_TRUE(free.empty());
}

}  // namespace
