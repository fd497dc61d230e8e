// Copy, backup and restore of NTFS volumes that Windows itself formatted
// and filled (the project's shared set of real partitions): Windows' own
// layouts, small clusters, a fragmented $MFT that starts with 16 records,
// compressed files, named streams, a volume 98 % full. Judged by what
// ntfs-3g reads back and by its checkers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

using tavtest::Blank;
using tavtest::Tavolin;

std::vector<std::string> WindowsVolumes() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TAVOLIN_WINDOWS_VOLUMES, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 7 && name.ends_with(".img.gz")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("");  // reported as skipped
    return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param.empty() ? "none" : info.param.substr(0, info.param.size() - 7);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// What ntfsresize, a tool Tavolin did not write, makes of a volume.
struct ResizeInfo {
    std::uint64_t clusterBytes = 0;
    std::uint64_t smallestBytes = 0;  // "You might resize at N bytes"
};

ResizeInfo AskNtfsresize(const std::string& image) {
    std::string out;
    tavtest::RunMerged({"ntfsresize", "--info", "--force", "--no-progress-bar", image}, &out);
    ResizeInfo info;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Cluster size\\s*:\\s*(\\d+) bytes"))) info.clusterBytes = std::stoull(m[1]);
    if (std::regex_search(out, m, std::regex("resize at (\\d+) bytes"))) info.smallestBytes = std::stoull(m[1]);
    return info;
}

class WindowsVolumeTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam().empty()) GTEST_SKIP() << "no Windows-made volumes in " << TAVOLIN_WINDOWS_VOLUMES;
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        source = dir / "source.img";
        const std::string packed = std::string(TAVOLIN_WINDOWS_VOLUMES) + "/" + GetParam();
        ASSERT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack", packed, source}), 0);
        sourceBytes = std::filesystem::file_size(source);
        sourceHash = tavtest::Hash(source);
    }
    void TearDown() override {
        if (!source.empty() && !sourceHash.empty()) {
            EXPECT_EQ(tavtest::Hash(source), sourceHash) << "the source was written to";
        }
    }
    // Copies the source onto a blank of `bytes` and restores its backup onto
    // another; both read back as the source. The image's path.
    std::string CopyAndRestoreOnto(std::uint64_t bytes) {
        std::string out;
        const std::string dest = Blank(dir / "dest.img", std::to_string(bytes));
        EXPECT_EQ(Tavolin({"copy", source, dest}, &out), 0) << out;
        tavtest::ExpectSameContent(source, dest, 2);
        tavtest::ExpectSound(dest);

        const std::string image = dir / "backup.tvb";
        EXPECT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;
        const std::string restored = Blank(dir / "restored.img", std::to_string(bytes));
        EXPECT_EQ(Tavolin({"restore", image, restored}, &out), 0) << out;
        tavtest::ExpectSameContent(source, restored, 2);
        tavtest::ExpectSound(restored);
        return image;
    }
    tavtest::TempDir dir;
    std::string source, sourceHash;
    std::uint64_t sourceBytes = 0;
};

TEST_P(WindowsVolumeTest, CopyBackupAndRestoreOntoTheSameSizeReadBackTheSame) {
    const std::string image = CopyAndRestoreOnto(sourceBytes);
    // The backup is compressed: Windows' own volumes shrink by more than a tenth.
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--no-compress", source, dir / "plain.tvb"}, &out), 0) << out;
    EXPECT_LT(std::filesystem::file_size(image) * 10, std::filesystem::file_size(dir / "plain.tvb") * 9);
    // And it travels through a pipe.
    const std::string piped = Blank(dir / "piped.img", std::to_string(sourceBytes));
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" backup \"$2\" - | \"$1\" restore - \"$3\"", "pipe", TAVOLIN_BINARY,
                                  source, piped},
                                 &out),
              0)
        << out;
    tavtest::ExpectSameContent(source, piped, 2);
    tavtest::ExpectSound(piped);
}

// The smallest volume ntfsresize would shrink the source to takes the copy
// and the restore; one far below the data is refused with the shortfall,
// and nothing is written to it.
TEST_P(WindowsVolumeTest, TheSmallestSizeNtfsresizeAllowsTakesItAndLessIsRefused) {
    const ResizeInfo info = AskNtfsresize(source);
    ASSERT_GT(info.clusterBytes, 0u);
    ASSERT_GT(info.smallestBytes, 0u);
    const std::uint64_t smallest =
        (info.smallestBytes + info.clusterBytes - 1) / info.clusterBytes * info.clusterBytes + 512;
    const std::string image = CopyAndRestoreOnto(smallest);
    std::string out;
    const std::string tiny = Blank(dir / "tiny.img", std::to_string(smallest / 2 / 4096 * 4096));
    const std::string blankHash = tavtest::Hash(tiny);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"copy", source, tiny},
                                                 std::vector<std::string>{"restore", image, tiny}}) {
        EXPECT_EQ(Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find("code 26"), std::string::npos) << out;
        EXPECT_NE(out.find("bytes short"), std::string::npos) << out;
    }
    EXPECT_EQ(tavtest::Hash(tiny), blankHash);
}

// Windows' boot code arrives on the copy and on the restored volume, around
// the destination's own geometry, in both boot sectors; on a partition the
// hidden sectors say where it starts on its disk.
TEST_P(WindowsVolumeTest, TheSourcesBootCodeArrivesWithTheDestinationsGeometry) {
    const std::string disk = dir / "disk.img";
    tavtest::Run({"truncate", "-s", std::to_string(sourceBytes + (4u << 20)), disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n4096,,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
    tavtest::LoopDisk loop(disk, 1);
    ASSERT_TRUE(loop.ok());
    const std::string image = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;
    const std::string file = Blank(dir / "dest.img", std::to_string(sourceBytes));
    const std::string code = tavtest::ReadFile(source).substr(0, 8192);
    struct Target {
        std::vector<std::string> args;
        std::string device;
        std::uint32_t hidden;
    } targets[] = {
        {{"copy", "--no-check", source, file}, file, 0},
        {{"copy", "--no-check", source, loop.Part(1)}, loop.Part(1), 4096},
        {{"restore", "--no-check", image, loop.Part(1)}, loop.Part(1), 4096},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.args[0] + " onto " + t.device);
        ASSERT_EQ(Tavolin(t.args, &out), 0) << out;
        EXPECT_EQ(out.find("no boot code"), std::string::npos) << out;
        const std::string bytes = tavtest::ReadFile(t.device);
        for (std::size_t i = 0; i < 512; ++i) {
            const bool geometry = (i >= 0x0B && i < 0x0E) || (i >= 0x18 && i < 0x20) || (i >= 0x28 && i < 0x50);
            if (!geometry) {
                EXPECT_EQ(bytes[i], code[i]) << "boot sector byte " << i;
            }
        }
        EXPECT_EQ(bytes.substr(512, 8192 - 512), code.substr(512)) << "the rest of $Boot";
        std::uint32_t hidden = 0;
        std::memcpy(&hidden, bytes.data() + 0x1C, 4);
        EXPECT_EQ(hidden, t.hidden);
        std::uint64_t sectors = 0;
        std::memcpy(&sectors, bytes.data() + 0x28, 8);
        EXPECT_EQ(bytes.substr(sectors * 512, 512), bytes.substr(0, 512)) << "the backup boot sector";
        tavtest::ExpectSound(t.device);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, WindowsVolumeTest, ::testing::ValuesIn(WindowsVolumes()), TestName);

std::string ReadPart(const std::string& path, std::uint64_t at, std::size_t length) {
    std::ifstream f(path, std::ios::binary);
    std::string out(length, '\0');
    f.seekg(static_cast<std::streamoff>(at));
    f.read(out.data(), static_cast<std::streamsize>(length));
    EXPECT_TRUE(f.good()) << path << " at " << at;
    return out;
}

void WritePart(const std::string& path, std::uint64_t at, const std::string& data) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(f.good()) << path << " at " << at;
}

// Windows keeps only the first four records ($MFT, $MFTMirr, $LogFile,
// $Volume) in $MFTMirr. With 2 MiB clusters the mirror's data is one
// cluster, 2048 records long, and the records past the fourth are left as
// the format wrote them while $MFT's change: the volume is sound all the
// same. A difference in the first four still makes it inconsistent.
TEST(LargeClusterVolume, OnlyTheRecordsWindowsMirrorsAreCompared) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
    tavtest::TempDir dir;
    const std::string source = Blank(dir / "large.img", "600M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "2097152", source}), 0);
    std::uint64_t mirrorLcn = 0;
    std::memcpy(&mirrorLcn, ReadPart(source, 0x38, 8).data(), sizeof mirrorLcn);
    const std::uint64_t mirror = mirrorLcn * 2097152;
    const std::string asFormatted = ReadPart(source, mirror, 64 * 1024);
    {
        tavtest::NtfsMount mount(source, dir / "mnt");
        ASSERT_TRUE(mount.ok());
        for (int i = 0; i < 40; ++i)
            tavtest::WriteFile(mount.path() + "/file" + std::to_string(i), std::string(i % 3 == 0 ? 3000000 : 100, 'a' + i % 26));
    }
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"ntfsfix", "-n", source}, &out), 0) << out;
    // ntfs-3g keeps the whole mirror cluster up to date and reads back only
    // such a volume: a copy of it is what the restore is compared with.
    ASSERT_EQ(tavtest::Run({"cp", "--sparse=always", source, dir / "as-made.img"}), 0);
    // The mirror's records from the fifth on as the format left them; the
    // records of the files made since differ from them.
    WritePart(source, mirror + 4 * 1024, asFormatted.substr(4 * 1024));
    std::uint64_t mftLcn = 0;
    std::memcpy(&mftLcn, ReadPart(source, 0x30, 8).data(), sizeof mftLcn);
    // The root folder (record 5) now lists the new files.
    ASSERT_NE(ReadPart(source, mirror + 5 * 1024, 1024), ReadPart(source, mftLcn * 2097152 + 5 * 1024, 1024));

    ASSERT_EQ(Tavolin({"backup", source, dir / "large.tvb"}, &out), 0) << out;
    EXPECT_EQ(out.find("not consistent"), std::string::npos) << out;
    ASSERT_EQ(Tavolin({"probe", dir / "large.tvb"}, &out), 0) << out;
    const std::string restored = Blank(dir / "restored.img", "600M");
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", dir / "large.tvb", restored}, &out), 0) << out;
    tavtest::ExpectSameContent(dir / "as-made.img", restored, 40);
    tavtest::ExpectSound(restored);

    // $Volume's copy in the mirror changed: refused without --force.
    const std::uint64_t at = mirror + 3 * 1024 + 0x40;
    std::string byte = ReadPart(source, at, 1);
    byte[0] = static_cast<char>(byte[0] ^ 0x5A);
    WritePart(source, at, byte);
    EXPECT_NE(Tavolin({"backup", source, dir / "refused.tvb"}, &out), 0) << out;
    EXPECT_NE(out.find("record 3"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.tvb"));
}

}  // namespace
