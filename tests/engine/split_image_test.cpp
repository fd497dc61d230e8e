// Images in parts: IMAGE, IMAGE.2, … written by --split or by themselves on
// FAT, found again by restore and probe from IMAGE alone, and refused
// whole, before anything is written, when a part is missing, cut or extra.
// Judged by what ntfs-3g reads back and by xxhsum over the concatenation.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/image_summary.h"
#include "engine/image_volume.h"
#include "ops/backup_operation.h"
#include "platform/file.h"
#include "platform/image_parts.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Blank;
using tavtest::Tavolin;

constexpr std::uint64_t kPart = 1u << 20;

class SplitImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts and loop devices";
        const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
        ASSERT_FALSE(f.image.empty());
        source = tavtest::OwnCopy(f);
    }
    // The parts standing beside `image`, IMAGE first, as found by name.
    static std::vector<std::string> Parts(const std::string& image) {
        std::vector<std::string> parts{image};
        while (fs::exists(image + "." + std::to_string(parts.size() + 1)))
            parts.push_back(image + "." + std::to_string(parts.size() + 1));
        return parts;
    }
    // xxhsum's own hash of the parts' concatenation, as IMAGE.xxh128 holds it.
    static std::string ConcatenationHash(const std::string& image) {
        std::vector<std::string> argv{"sh", "-c", "cat \"$@\" | xxhsum -H2 | cut -c1-32", "h"};
        for (const std::string& part : Parts(image)) argv.push_back(part);
        std::string out;
        EXPECT_EQ(tavtest::RunMerged(argv, &out), 0);
        return out;
    }
    tavtest::TempDir dir;
    std::string source;
};

// A split image's parts are all the part size but the last; its checksum
// file covers their concatenation; probe proves it and restore gives back
// the source, read through ntfs-3g.
TEST_F(SplitImageTest, SplitImageRestoresTheSourceAndProbeProvesIt) {
    const std::string image = dir / "split.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--split", "1M", source, image}, &out), 0) << out;
    const std::vector<std::string> parts = Parts(image);
    ASSERT_GE(parts.size(), 3u) << out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(fs::file_size(parts[i]), kPart) << parts[i];
    EXPECT_GT(fs::file_size(parts.back()), 0u);
    EXPECT_LE(fs::file_size(parts.back()), kPart);
    EXPECT_FALSE(fs::exists(image + "." + std::to_string(parts.size() + 1)));
    EXPECT_EQ(tavtest::ReadFile(image + ".xxh128").substr(0, 32), ConcatenationHash(image).substr(0, 32));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << e.path();

    ASSERT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    {
        // Read at random: the source's boot sector and the last bytes the
        // image carries, wherever their parts begin.
        std::string problem;
        const tav::platform::Handle f = tav::platform::OpenImageParts(image, &problem);
        ASSERT_NE(f, tav::platform::kInvalidHandle) << problem;
        const tav::ImageSummary s = tav::SummarizeImage(f);
        ASSERT_TRUE(s.ok) << s.problem;
        tav::ImageVolumeReader volume(f, s);
        ASSERT_TRUE(volume.Open()) << volume.Problem();
        const std::string whole = tavtest::ReadFile(source);
        std::uint64_t lastCarried = 0;
        for (const tav::JudgedExtent& r : s.extents) lastCarried = std::max(lastCarried, r.lcn * s.header.bytesPerCluster);
        for (std::uint64_t at : {std::uint64_t{0}, lastCarried}) {
            std::string got(4096, '\0');
            ASSERT_TRUE(volume.Read(got.data(), got.size(), at)) << volume.Problem();
            EXPECT_EQ(got, whole.substr(at, got.size())) << "at volume byte " << at;
        }
        tav::platform::CloseFile(f);
    }
    const std::string dest = Blank(dir / "dest.img", "128M");
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", image, dest}, &out), 0) << out;
    tavtest::ExpectSound(dest);
    tavtest::ExpectSameContent(source, dest);

    // Replaced by an image in one file, the old parts go with it.
    ASSERT_EQ(Tavolin({"backup", "--overwrite", source, image}, &out), 0) << out;
    EXPECT_EQ(Parts(image).size(), 1u);
    EXPECT_EQ(Tavolin({"probe", image}, &out), 0) << out;
}

// A missing, cut or foreign part is named and the image refused by probe
// and restore before DEST is touched.
TEST_F(SplitImageTest, AMissingCutOrExtraPartIsNamedAndNothingIsWritten) {
    const std::string image = dir / "split.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--split", "1M", source, image}, &out), 0) << out;
    const std::size_t count = Parts(image).size();
    ASSERT_GE(count, 3u);
    const std::string dest = Blank(dir / "dest.img", "128M");
    const std::string before = tavtest::Describe(dest);
    const std::string kept = dir / "kept";
    struct Case {
        const char* name;
        std::string damage;  // a shell command on $1 (IMAGE)
        std::string says;
    };
    const std::string last = std::to_string(count), extra = std::to_string(count + 1);
    const std::vector<Case> cases{
        {"middle part missing", "mv \"$1.2\" \"$2\"", image + ".2 is missing"},
        {"middle part cut short", "cp \"$1.2\" \"$2\" && truncate -s -4096 \"$1.2\"", image + ".2 is"},
        {"an extra part after the last", "cp \"$1.2\" \"$2\" && cp \"$1.2\" \"$1." + extra + "\"", image + "." + last + " is"},
        {"a gap before an extra part", "cp \"$1.2\" \"$2\" && cp \"$1.2\" \"$1." + std::to_string(count + 2) + "\"",
         image + "." + extra + " is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tavtest::Run({"sh", "-c", c.damage, "damage", image, kept}), 0);
        EXPECT_NE(Tavolin({"probe", image}, &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", image, dest}, &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(tavtest::Describe(dest), before) << out;
        // Undo: the part back, anything beyond the image's own parts gone.
        ASSERT_EQ(tavtest::Run({"sh", "-c", "mv -f \"$2\" \"$1.2\"; rm -f \"$1.$3\" \"$1.$4\"", "undo", image, kept,
                                extra, std::to_string(count + 2)}),
                  0);
        ASSERT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    }
}

// A split backup that fails part-way (its third part cannot be made: a
// folder stands in its place) leaves no part and the previous image as it
// was, and names the part.
TEST_F(SplitImageTest, AFailedSplitBackupLeavesNoPartAndTheOldImage) {
    const std::string image = dir / "kept.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;
    const std::string before = tavtest::Describe(image), sum = tavtest::Describe(image + ".xxh128");
    fs::create_directory(image + ".3");
    EXPECT_NE(Tavolin({"backup", "--overwrite", "--split", "1M", source, image}, &out), 0) << out;
    EXPECT_NE(out.find(image + ".3"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Describe(image), before);
    EXPECT_EQ(tavtest::Describe(image + ".xxh128"), sum);
    EXPECT_FALSE(fs::exists(image + ".2"));
    EXPECT_TRUE(fs::is_directory(image + ".3"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << e.path();
}

// Sizes that are no sizes, parts below the least, and a split stream are
// refused before anything is written; parts of another image beside IMAGE
// are not replaced without --overwrite.
TEST_F(SplitImageTest, NonsenseSplitsAndForeignPartsAreRefused) {
    std::string out;
    for (const char* size : {"0", "1023K", "12X", "M", "-5M", "99999999999999999999", "1.5G"}) {
        SCOPED_TRACE(size);
        EXPECT_NE(Tavolin({"backup", "--split", size, source, dir / "x.tvb"}, &out), 0) << out;
        EXPECT_NE(out.find("--split"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir / "x.tvb"));
    }
    EXPECT_NE(tavtest::RunMerged({"bash", "-o", "pipefail", "-c", "\"$1\" backup --split 1M \"$2\" - | cat > /dev/null", "pipe",
                                  TAVOLIN_BINARY, source},
                                 &out),
              0);
    EXPECT_NE(out.find("cannot be split"), std::string::npos) << out;
    tavtest::WriteFile(dir / "y.tvb.2", "someone else's");
    EXPECT_NE(Tavolin({"backup", source, dir / "y.tvb"}, &out), 0) << out;
    EXPECT_NE(out.find("y.tvb.2"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "y.tvb"));
    EXPECT_EQ(tavtest::ReadFile(dir / "y.tvb.2"), "someone else's");
}

// On a FAT file system an image is split by itself at the FAT limit (here
// made small, as no test volume fills 4 GiB), and says so.
TEST_F(SplitImageTest, AnImageOnFatIsSplitByItselfAndSaysSo) {
    // The kernel's own FAT driver: what statfs names as FAT is what it mounts.
    if (tavtest::ReadFile("/proc/filesystems").find("\tvfat\n") == std::string::npos &&
        tavtest::Run({"modprobe", "-q", "vfat"}) != 0)
        GTEST_SKIP() << "this kernel has no vfat driver to mount a FAT file system with";
    const std::string fat = Blank(dir / "fat.img", "512M");
    ASSERT_EQ(tavtest::Run({"mkfs.vfat", "-F", "32", fat}), 0);
    tavtest::LoopDevice loop(fat);
    ASSERT_TRUE(loop.ok());
    const std::string mnt = dir / "fatmnt";
    fs::create_directories(mnt);
    ASSERT_EQ(tavtest::Run({"mount", "-t", "vfat", loop.path(), mnt}), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { tavtest::Run({"umount", at}); }
    } unmount{mnt};
    const std::string image = mnt + "/on-fat.tvb";
    tav::ops::BackupRequest request{source, image};
    request.fatPartBytes = kPart;
    struct Told : tav::ops::Observer {
        std::string text;
        void StepEnded(const tav::ops::StepReport& r) override { text += r.text + "\n"; }
    } told;
    const tav::ops::OperationResult result = tav::ops::MakeBackup(request)->Run(told);
    ASSERT_TRUE(result.Succeeded()) << result.text;
    EXPECT_NE(told.text.find("FAT"), std::string::npos) << told.text;
    EXPECT_NE(told.text.find("split into parts of " + std::to_string(kPart)), std::string::npos) << told.text;
    const std::vector<std::string> parts = Parts(image);
    ASSERT_GE(parts.size(), 3u);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(fs::file_size(parts[i]), kPart);
    std::string out;
    EXPECT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    // Told a size, it keeps to that one.
    const std::string told2 = mnt + "/told.tvb";
    ASSERT_EQ(Tavolin({"backup", "--split", "2M", source, told2}, &out), 0) << out;
    EXPECT_EQ(fs::file_size(told2), 2 * kPart);
    EXPECT_EQ(out.find("FAT"), std::string::npos) << out;
}

}  // namespace
