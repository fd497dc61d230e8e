// A raw copy carries every byte of the source volume, whatever it holds,
// onto a destination at least as large, and is refused onto a smaller one
// before anything is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

class RawCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavolin-raw-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // A file of `bytes` pseudo-random bytes (a volume no file system knows).
    std::string RandomVolume(const std::string& name, std::uint64_t bytes, unsigned seed) const {
        std::mt19937_64 gen(seed);
        std::string data(bytes, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        tavtest::WriteFile(Path(name), data);
        return Path(name);
    }
    // A destination of `bytes`, every byte 0xA5, so that what was not
    // written shows.
    std::string Marked(const std::string& name, std::uint64_t bytes) const {
        tavtest::WriteFile(Path(name), std::string(bytes, '\xA5'));
        return Path(name);
    }
    // A BitLocker volume Windows made (see the shared volumes' README).
    std::string BitLockerVolume(const std::string& name) const {
        const std::string gz = "/work/shared/volumes/bitlocker/password-xts128.img.gz";
        if (!fs::exists(gz)) return {};
        if (tavtest::Run({"sh", "-c", "gunzip -c \"$0\" > \"$1\"", gz, Path(name)}) != 0) return {};
        return Path(name);
    }

    fs::path dir_;
};

// The destination's first `bytes` equal the source (cmp), and the rest of
// it is as it was.
void ExpectCarried(const std::string& source, const std::string& dest) {
    const std::uint64_t n = fs::file_size(source);
    std::string out;
    EXPECT_EQ(tavtest::RunMerged({"cmp", "-n", std::to_string(n), source, dest}, &out), 0) << out;
    const std::string all = tavtest::ReadFile(dest);
    ASSERT_GE(all.size(), n);
    EXPECT_EQ(all.find_first_not_of('\xA5', n), std::string::npos) << "bytes past the copy were written";
}

TEST_F(RawCopyTest, EveryByteOfAnyVolumeIsCarriedOntoALargerDestination) {
    struct Case {
        const char* what;
        std::function<std::string()> make;
    };
    // A length that is no multiple of the slot or of a direct transfer's
    // block, so that the last piece goes its own way.
    const std::uint64_t odd = (9u << 20) + 3 * 512;
    const std::vector<Case> cases{
        {"random bytes", [&] { return RandomVolume("random.img", odd, 7); }},
        {"a BitLocker volume", [&] { return BitLockerVolume("bitlocker.img"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = c.make();
        if (source.empty()) {
            ADD_FAILURE() << "no source volume";
            continue;
        }
        const std::string dest = Marked("dest.img", fs::file_size(source) + (3u << 20));
        const std::string before = tavtest::Hash(source);
        std::string out;
        ASSERT_EQ(tavtest::Tavolin({"copy", "--raw", source, dest}, &out), 0) << out;
        ExpectCarried(source, dest);
        EXPECT_EQ(tavtest::Hash(source), before) << "the source was written";
        if (std::string(c.what) == "a BitLocker volume") {
            EXPECT_NE(out.find("BitLocker"), std::string::npos) << out;
        }
    }
}

TEST_F(RawCopyTest, ASmallerDestinationIsRefusedWithBothSizesAndLeftAsItWas) {
    const std::string source = RandomVolume("random.img", 6u << 20, 11);
    const std::uint64_t smaller = (6u << 20) - 512;
    const std::string dest = Marked("dest.img", smaller);
    const std::string before = tavtest::Hash(dest);
    std::string out;
    EXPECT_EQ(tavtest::Tavolin({"copy", "--raw", source, dest}, &out), 1) << out;
    EXPECT_NE(out.find(std::to_string(6u << 20)), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(smaller)), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Hash(dest), before);
}

TEST_F(RawCopyTest, TheSourceIsTheDestinationOrItsStorageIsRefused) {
    const std::string source = RandomVolume("random.img", 4u << 20, 3);
    const std::string before = tavtest::Hash(source);
    const std::string link = Path("alias.img");
    fs::create_symlink(source, link);
    for (const std::string& dest : {source, link}) {
        std::string out;
        EXPECT_EQ(tavtest::Tavolin({"copy", "--raw", source, dest}, &out), 1) << out;
    }
    EXPECT_EQ(tavtest::Hash(source), before);
}

// Onto a destination of exactly the source's size (the least a raw copy
// takes), where the backup boot sector lands at the end as NTFS wants it.
TEST_F(RawCopyTest, ARawCopyOfAnNtfsVolumeReadsTheSameThroughNtfs3g) {
    const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
    ASSERT_FALSE(f.image.empty());
    const std::string source = tavtest::CopyImage(f, Path("source.img"));
    const std::string dest = tavtest::Blank(Path("dest.img"), std::to_string(fs::file_size(source)));
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"copy", "--raw", source, dest}, &out), 0) << out;
    std::string cmp;
    EXPECT_EQ(tavtest::RunMerged({"cmp", "-n", std::to_string(fs::file_size(source)), source, dest}, &cmp), 0) << cmp;
    tavtest::ExpectSound(dest);
    tavtest::ExpectSameContent(source, dest);
}

// Onto a primary partition of an MBR disk, outside the copy the partition
// becomes active and the empty MBR code area gets boot code. The copy itself
// is never opened: it stays byte for byte the source.
TEST_F(RawCopyTest, TheBootRepairAfterARawCopyWorksOnlyOutsideIt) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
    const std::string disk = Path("mbr.img");
    tavtest::Run({"truncate", "-s", "40M", disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,16M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    const std::string volume = RandomVolume("volume.img", 16u << 20, 5);
    ASSERT_EQ(tavtest::Run({"dd", "if=" + volume, "of=" + loop.Part(1), "bs=1M", "conv=fsync", "status=none"}), 0);

    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"copy", "--raw", loop.Part(1), loop.Part(2)}, &out), 0) << out;
    // No template here, and the source disk starts from nothing: no boot set
    // is placed, and the steps outside the copy go on.
    for (const char* said : {"no boot set was placed", "is the active partition", "boot code", "were not changed"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    EXPECT_EQ(out.find("drive letters:"), std::string::npos) << out;
    loop.Rescan(2);
    std::string cmp;
    EXPECT_EQ(tavtest::RunMerged({"cmp", "-n", std::to_string(16u << 20), volume, loop.Part(2)}, &cmp), 0) << cmp;
    const std::string bytes = tavtest::ReadFile(disk).substr(0, 512);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x1BE + 16]), 0x80u) << "the copy's partition is active";
    EXPECT_NE(bytes.substr(0, 440), std::string(440, '\0')) << "the MBR got boot code";
}

}  // namespace
