// Images as they are kept: an image written by the first format still
// restores byte for byte; later formats (compressed, split, streamed) give
// back what their source held. Judged by what ntfs-3g reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_digest.h"
#include "engine/image_summary.h"
#include "engine/image_volume.h"
#include "platform/file.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

using tavtest::Blank;
using tavtest::Tavolin;

const std::string kOldImageDir = std::string(TAVOLIN_TEST_SOURCE) + "/fixtures/old-image";

// Every file named in `sums` (sha256sum lines, paths inside the volume)
// reads back the same from `volume` through ntfs-3g.
void ExpectFiles(const std::string& volume, const std::string& sums, const tavtest::TempDir& dir) {
    const std::string mnt = dir / "mnt";
    std::filesystem::create_directories(mnt);
    tavtest::NtfsMount m(volume, mnt, true, "streams_interface=windows");
    ASSERT_TRUE(m.ok());
    std::string out;
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && sha256sum -c --quiet \"$2\"", "check", mnt, sums}, &out), 0)
        << out;
}

// Unpacks the first-format image (and its checksum file) into `dir`.
std::string UnpackOldImage(const tavtest::TempDir& dir) {
    const std::string image = dir / "v1.tvb";
    EXPECT_EQ(tavtest::Run({"sh", "-c", "xz -dc \"$1\" > \"$2\"", "unpack", kOldImageDir + "/v1.tvb.xz", image}), 0);
    std::filesystem::copy_file(kOldImageDir + "/v1.tvb.xxh128", image + ".xxh128");
    return image;
}

TEST(ImageFormatTest, FirstFormatImageStillRestoresAndProves) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
    tavtest::TempDir dir;
    const std::string image = UnpackOldImage(dir);
    std::string out;
    EXPECT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    const std::string dest = Blank(dir / "dest.img", "12M");
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", image, dest}, &out), 0) << out;
    tavtest::ExpectSound(dest);
    ExpectFiles(dest, kOldImageDir + "/files.sha256", dir);
}

// ntfs-3g's tools refuse a volume whose dirty flag is set ("scheduled for
// check") or whose $MFT and $MFTMirr do not agree (the mirror is placed
// last): a restore that fails leaves DEST so, never passing for sound.
bool RefusedAsUnfinished(const std::string& volume) {
    std::string out;
    const int status = tavtest::RunMerged({"ntfsinfo", "-m", volume}, &out);
    return status != 0 && (out.find("scheduled for check") != std::string::npos ||
                           out.find("Failed to mount") != std::string::npos);
}

std::uint64_t Get(const std::string& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
void Put(std::string& b, std::size_t at, int n, std::uint64_t v) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A version-2 image edited field by field and sealed again where a
// checksum covers the field, so that only the judgement of the field
// itself can refuse it.
struct FramedImage {
    std::string bytes;
    std::uint64_t EndAt() const { return Get(bytes, bytes.size() - 24, 8); }
    std::uint64_t Blocks() const { return Get(bytes, EndAt() + 16, 8); }
    std::uint64_t BlockAt(std::uint64_t i) const { return Get(bytes, EndAt() + 56 + 8 * i, 8); }
    void SealHeader() { Put(bytes, 56, 8, tav::BlockChecksum(bytes.data(), 56, nullptr, 0)); }
    void SealBlock(std::uint64_t i) {
        const std::uint64_t at = BlockAt(i);
        Put(bytes, at + 24, 8, tav::BlockChecksum(bytes.data() + at, 24, bytes.data() + at + 32, Get(bytes, at + 16, 4)));
    }
    void SealEnd() {
        const std::uint64_t t = bytes.size() - 24;
        Put(bytes, t + 8, 8, tav::BlockChecksum(bytes.data() + EndAt(), t + 8 - EndAt(), nullptr, 0));
    }
};

TEST(ImageFormatTest, CraftedFramingIsRefusedBeforeAnythingIsWritten) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
    tavtest::TempDir dir;
    // A small version-2 image: the first-format fixture restored and backed up again.
    const std::string volume = Blank(dir / "volume.img", "12M");
    std::string out;
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", "--no-check", UnpackOldImage(dir), volume}, &out), 0) << out;
    ASSERT_EQ(Tavolin({"backup", volume, dir / "good.tvb"}, &out), 0) << out;
    const FramedImage good{tavtest::ReadFile(dir / "good.tvb")};
    ASSERT_GE(good.Blocks(), 2u);

    struct Case {
        const char* name;
        std::function<void(FramedImage&)> edit;
        const char* says;
    } cases[] = {
        {"unknown version", [](FramedImage& i) { Put(i.bytes, 8, 4, 3); i.SealHeader(); }, "version 3"},
        {"header checksum", [](FramedImage& i) { i.bytes[16] ^= 1; }, "image header is damaged"},
        {"blocks of 1 GiB", [](FramedImage& i) { Put(i.bytes, 16, 4, 1u << 30); i.SealHeader(); }, "blocks of"},
        {"unknown flag", [](FramedImage& i) { Put(i.bytes, 12, 4, 0x80); i.SealHeader(); }, "flags"},
        {"end record outside the image", [](FramedImage& i) { Put(i.bytes, i.bytes.size() - 24, 8, 1ull << 40); }, "end is missing"},
        {"cut short", [](FramedImage& i) { i.bytes.resize(i.bytes.size() - 1); }, "end is missing"},
        {"absurd block count",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 16, 8, 1ull << 60); i.SealEnd(); }, "blocks, which its size denies"},
        {"absurd clear size",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 8, 8, 1ull << 50); i.SealEnd(); }, "end record gives"},
        {"index outside",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 56 + 8, 8, i.EndAt() + 100); i.SealEnd(); }, "index puts block 1"},
        {"blocks overlap",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 56 + 8, 8, i.BlockAt(0) + 40); i.SealEnd(); }, "block 0"},
        {"block larger than its size (a bomb)",
         [](FramedImage& i) { Put(i.bytes, i.BlockAt(0) + 20, 4, 64u << 20); i.SealBlock(0); }, "block 0"},
        {"block of another number", [](FramedImage& i) { Put(i.bytes, i.BlockAt(1) + 8, 8, 7); i.SealBlock(1); }, "block 1"},
        {"block data changed", [](FramedImage& i) { i.bytes[(i.BlockAt(1) + 32 + i.BlockAt(2)) / 2] ^= 4; }, "block 1"},
        {"end record counts other runs",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 24, 8, Get(i.bytes, i.EndAt() + 24, 8) + 1); i.SealEnd(); }, "counts"},
    };
    const std::string dest = Blank(dir / "dest.img", "12M");
    const std::string before = tavtest::Describe(dest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramedImage image = good;
        c.edit(image);
        tavtest::WriteFile(dir / "crafted.tvb", image.bytes);
        EXPECT_NE(Tavolin({"probe", dir / "crafted.tvb"}, &out), 0) << out;
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", dir / "crafted.tvb", dest}, &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(tavtest::Describe(dest), before) << out;
    }
}

class CompressedImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
        ASSERT_FALSE(f.image.empty());
        source = tavtest::OwnCopy(f);
    }
    // Backs the source up into `image` with `options`; the command's output.
    std::string Backup(const std::string& image, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"backup"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(source);
        args.push_back(image);
        std::string out;
        EXPECT_EQ(Tavolin(args, &out), 0) << out;
        return out;
    }
    tavtest::TempDir dir;
    std::string source;
};

// The default image is compressed, in version 2, proven by probe, clearly
// smaller than the same image stored plain, and both restore the source.
TEST_F(CompressedImageTest, CompressedAndPlainImagesRestoreTheSource) {
    const std::string packed = dir / "packed.tvb", plain = dir / "plain.tvb";
    Backup(packed);
    Backup(plain, {"--no-compress"});
    std::string out;
    for (const std::string& image : {packed, plain}) {
        EXPECT_EQ(Tavolin({"probe", image}, &out), 0) << out;
        EXPECT_NE(out.find("format version:       2"), std::string::npos) << out;
        EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
        EXPECT_EQ(tavtest::Run({"sh", "-c", "cd \"$(dirname \"$1\")\" && xxhsum -c -q \"$1.xxh128\"", "x", image}), 0);
        const std::string dest = Blank(dir / "dest.img", "128M");
        ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", image, dest}, &out), 0) << out;
        tavtest::ExpectSound(dest);
        tavtest::ExpectSameContent(source, dest);
    }
    // This volume is mostly random bytes; the Windows volumes show the saving.
    EXPECT_LT(std::filesystem::file_size(packed), std::filesystem::file_size(plain));
}

// The volume as an image holds it, read at random offsets, is the source's
// bytes wherever the image carries clusters, and zeros elsewhere.
TEST_F(CompressedImageTest, VolumeReadsAtRandomOffsetsMatchTheSource) {
    const std::string image = dir / "packed.tvb";
    Backup(image);
    const tav::platform::Handle f = tav::platform::OpenFileForReading(image);
    ASSERT_NE(f, tav::platform::kInvalidHandle);
    const tav::ImageSummary s = tav::SummarizeImage(f);
    ASSERT_TRUE(s.ok) << s.problem;
    tav::ImageVolumeReader volume(f, s);
    ASSERT_TRUE(volume.Open());
    // mkntfs keeps the last sector for the backup boot sector.
    EXPECT_LT(volume.VolumeBytes(), std::filesystem::file_size(source));
    EXPECT_GT(volume.VolumeBytes() + 2 * s.header.bytesPerCluster, std::filesystem::file_size(source));
    const std::string whole = tavtest::ReadFile(source);
    const std::uint64_t cluster = s.header.bytesPerCluster;
    std::uint64_t checked = 0;
    // Pieces across run edges and block edges, from every run and between.
    for (const tav::JudgedExtent& r : s.extents) {
        const std::uint64_t runBytes = r.clusters * cluster;
        for (std::uint64_t at : {r.lcn * cluster, r.lcn * cluster + runBytes - 700, r.lcn * cluster + 12345 % runBytes}) {
            const std::uint64_t length = std::min<std::uint64_t>(5000, volume.VolumeBytes() - at);
            std::string got(length, '\0');
            ASSERT_TRUE(volume.Read(got.data(), length, at)) << volume.Problem();
            // A cluster the image does not carry reads as zeros.
            std::string want = whole.substr(at, length);
            for (std::uint64_t i = 0; i < length; ++i) {
                bool carried = false;
                for (const tav::JudgedExtent& q : s.extents)
                    if (at + i >= q.lcn * cluster && at + i < (q.lcn + q.clusters) * cluster) carried = true;
                if (!carried) want[i] = '\0';
            }
            EXPECT_EQ(got, want) << "at volume byte " << at;
            ++checked;
        }
    }
    EXPECT_GT(checked, 30u);
    std::string beyond(10, '\0');
    EXPECT_FALSE(volume.Read(beyond.data(), 10, volume.VolumeBytes() - 5));
    tav::platform::CloseFile(f);
}

// backup SRC - | restore - DEST: the pipe carries the image whole.
TEST_F(CompressedImageTest, StreamThroughAPipeRestoresTheSource) {
    const std::string dest = Blank(dir / "dest.img", "128M");
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" backup \"$2\" - | \"$1\" restore --no-boot-fix - \"$3\"", "pipe",
                                  TAVOLIN_BINARY, source, dest},
                                 &out),
              0)
        << out;
    tavtest::ExpectSound(dest);
    tavtest::ExpectSameContent(source, dest);
}

// A backup whose reader goes away early fails with its reason; it is not
// ended by the broken pipe's signal.
TEST_F(CompressedImageTest, ABackupIntoAClosedPipeFailsAndSaysSo) {
    std::string out;
    const int status = tavtest::RunMerged(
        {"bash", "-c", "set -o pipefail; \"$1\" backup \"$2\" - | head -c 1000 > /dev/null", "pipe", TAVOLIN_BINARY, source},
        &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("reading end of the stream closed"), std::string::npos) << out;
}

// A stream cut short or with one byte changed ends the restore in failure,
// names the damaged block, and leaves DEST marked for a check; the same
// image as a file is refused before DEST is touched.
TEST_F(CompressedImageTest, DamagedOrCutStreamsFailAndLeaveDestDirty) {
    const std::string image = dir / "image.tvb";
    Backup(image);
    const std::uint64_t size = std::filesystem::file_size(image);
    struct Case {
        const char* name;
        std::uint64_t keep;     // bytes kept
        std::uint64_t flipAt;   // ~0: none
        const char* named;      // what the failure says
        bool written;           // DEST was written before the damage showed
    } cases[] = {
        {"cut in the middle", size / 2, ~0ull, "ends short", true},
        {"cut before the end record", size - 100, ~0ull, "ends short", true},
        {"a byte flipped late in the data", size, size * 3 / 4, "is damaged: its checksum differs", true},
        {"a byte flipped in the first block", size, 200, "block 0 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = tavtest::ReadFile(image).substr(0, c.keep);
        if (c.flipAt != ~0ull) bytes[c.flipAt] = static_cast<char>(bytes[c.flipAt] ^ 0x20);
        const std::string damaged = dir / "damaged.tvb";
        tavtest::WriteFile(damaged, bytes);
        const std::string dest = Blank(dir / "dest.img", "128M");
        const std::string blank = tavtest::Describe(dest);
        std::string out;
        EXPECT_NE(tavtest::RunMerged({"sh", "-c", "\"$1\" restore --no-boot-fix --no-check - \"$3\" < \"$2\"", "pipe",
                                      TAVOLIN_BINARY, damaged, dest},
                                     &out),
                  0)
            << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        if (c.written) EXPECT_TRUE(RefusedAsUnfinished(dest)) << out;
        else EXPECT_EQ(tavtest::Describe(dest), blank) << out;
        // As a file, the damage is found before anything is written.
        const std::string untouched = Blank(dir / "untouched.img", "128M");
        const std::string before = tavtest::Describe(untouched);
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", damaged, untouched}, &out), 0) << out;
        EXPECT_EQ(tavtest::Describe(untouched), before) << out;
    }
    // The undamaged stream, restored without the final check, leaves DEST clean.
    const std::string dest = Blank(dir / "dest.img", "128M");
    std::string out;
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" restore --no-boot-fix --no-check - \"$3\" < \"$2\"", "pipe",
                                  TAVOLIN_BINARY, image, dest},
                                 &out),
              0)
        << out;
    std::string info;
    EXPECT_EQ(tavtest::RunMerged({"ntfsinfo", "-m", dest}, &info), 0) << info;
}

}  // namespace
