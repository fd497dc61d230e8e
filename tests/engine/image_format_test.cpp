// Images as they are kept: an image written by the first format still
// restores byte for byte; later formats (compressed, split, streamed) give
// back what their source held. Judged by what ntfs-3g reads back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "engine/block_encoder.h"
#include "engine/image_blocks.h"
#include "engine/image_digest.h"
#include "engine/image_proof.h"
#include "engine/image_reader.h"
#include "engine/image_summary.h"
#include "engine/image_volume.h"
#include "platform/file.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

extern char** environ;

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

// Writes the image and a checksum file that matches it (anyone who crafts
// an image can write one).
void Store(const std::string& path, const std::string& bytes) {
    tavtest::WriteFile(path, bytes);
    tav::ImageDigest d;
    d.Update(bytes.data(), bytes.size());
    tavtest::WriteFile(tav::ChecksumPathFor(path), d.Hex() + "  " + std::filesystem::path(path).filename().string() + "\n");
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
    std::uint32_t BlockClear() const { return static_cast<std::uint32_t>(Get(bytes, 16, 4)); }
    // Blocks [0, n) of this image, the rest of `other` (a backup of the
    // same volume): the index and the end record's checksum made to fit,
    // the end record's hash of every byte before it left as it was.
    FramedImage SplicedWith(const FramedImage& other, std::uint64_t n) const {
        FramedImage out{bytes.substr(0, BlockAt(n)) + other.bytes.substr(other.BlockAt(n))};
        const std::uint64_t shift = BlockAt(n) - other.BlockAt(n);
        const std::uint64_t end = out.EndAt() + shift;
        Put(out.bytes, out.bytes.size() - 24, 8, end);
        for (std::uint64_t i = 0; i < out.Blocks(); ++i) Put(out.bytes, end + 56 + 8 * i, 8, i < n ? BlockAt(i) : other.BlockAt(i) + shift);
        out.bytes.replace(end + 40, 16, bytes.substr(EndAt() + 40, 16));
        out.SealEnd();
        return out;
    }
    // The end record's hash of every byte before it, made again.
    void SealImageHash() {
        tav::ImageDigest d;
        d.Update(bytes.data(), EndAt());
        const std::array<std::uint8_t, 16> h = d.Bytes();
        bytes.replace(EndAt() + 40, 16, std::string(h.begin(), h.end()));
        SealEnd();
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
        {"index hardly rises",
         [](FramedImage& i) { Put(i.bytes, i.EndAt() + 56 + 8, 8, i.BlockAt(0) + 32); i.SealEnd(); }, "index puts block 1"},
        {"index of one block fewer",
         [](FramedImage& i) {
             const std::uint64_t end = i.EndAt();
             i.bytes.erase(end + 56, 8);
             Put(i.bytes, end + 16, 8, i.Blocks() - 1);
             i.SealEnd();
         },
         "end record gives"},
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
        Store(dir / "crafted.tvb", image.bytes);
        EXPECT_NE(Tavolin({"probe", dir / "crafted.tvb"}, &out), 0) << out;
        EXPECT_EQ(out.find("complete and intact:  yes"), std::string::npos) << out;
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

// Starts the program with `args`, its standard input `in` (-1: none),
// its output into `log`, its signals as a shell would leave them.
pid_t Spawn(const std::vector<std::string>& args, int in, const std::string& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words{TAVOLIN_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TAVOLIN_BINARY, &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for `pid` to end, at most `seconds` (a bound for a hung child,
// not a measure): its wait status, or -1 when it had to be killed.
int WaitFor(pid_t pid, int seconds, rusage* usage) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::wait4(pid, &status, WNOHANG, usage) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::wait4(pid, &status, 0, usage);
    return -1;
}

// A sparse image of 200 GiB with a sound container header whose trailer
// and end record claim an index of gigabytes: probe and restore refuse it
// at once, holding no memory in proportion to what it claims.
// The least room a backup's image can take, by which a backup is refused
// before it starts: an image stored plain takes exactly that, and none,
// however well its bytes compress (zeros at zstd's highest level), less.
TEST(ImageFormatTest, NoImageIsSmallerThanTheLeastItCanTake) {
    for (const std::size_t clear : {std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{5} << 20) + 7}) {
        for (const int level : {0, 1, 22}) {
            SCOPED_TRACE(std::to_string(clear) + " bytes at level " + std::to_string(level));
            const std::string zeros(clear, '\0');
            std::uint64_t written = 0;
            tav::BlockEncoder encoder(level, tav::ContainerHeader{}, [&](const void*, std::uint32_t length) {
                written += length;
                return true;
            });
            ASSERT_TRUE(encoder.Put(zeros.data(), static_cast<std::uint32_t>(clear)));
            ASSERT_TRUE(encoder.Finish(0, 0));
            if (level == 0)
                EXPECT_EQ(written, tav::SmallestImageBytes(clear, false));
            else
                EXPECT_GE(written, tav::SmallestImageBytes(clear, true));
        }
    }
}

TEST(ImageFormatTest, AHugeEndRecordIsRefusedWithoutMemoryForIt) {
    tavtest::TempDir dir;
    constexpr std::uint64_t kSize = 200ull << 30, kBlock = 1u << 20;
    struct Case {
        const char* name;
        std::uint64_t endLength;  // from the end record to the image's end
        const char* says;
    } cases[] = {
        {"a quarter of the file", kSize / 4, "which its size denies"},
        {"an index of 2^30 blocks the counts allow, all zeros", 80 + 8 * (1ull << 30), "index puts block 0"},
    };
    const std::string image = dir / "huge.tvb";
    const std::string dest = Blank(dir / "dest.img", "64M");
    const std::string before = tavtest::Describe(dest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head(64, '\0');
        head.replace(0, 8, "TAVIMAGE");
        Put(head, 8, 4, 2);
        Put(head, 16, 4, kBlock);
        Put(head, 56, 8, tav::BlockChecksum(head.data(), 56, nullptr, 0));
        const std::uint64_t end = kSize - c.endLength, blocks = (c.endLength - 80) / 8;
        std::string record(56, '\0');
        record.replace(0, 4, "END2");
        Put(record, 8, 8, blocks * kBlock);
        Put(record, 16, 8, blocks);
        std::string trailer(24, '\0');
        Put(trailer, 0, 8, end);
        trailer.replace(16, 8, "TAVIEND2");
        tavtest::WriteFile(image, head);
        std::filesystem::resize_file(image, kSize);
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, record.data(), record.size(), static_cast<off_t>(end)), 56);
        ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(kSize - 24)), 24);
        ::close(fd);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"probe", image}, std::vector<std::string>{"restore", "--no-boot-fix", image, dest}}) {
            SCOPED_TRACE(args[0]);
            rusage usage{};
            const pid_t pid = Spawn(args, -1, dir / "out.txt");
            ASSERT_GT(pid, 0);
            const int status = WaitFor(pid, 60, &usage);
            const std::string out = tavtest::ReadFile(dir / "out.txt");
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << out;
            EXPECT_EQ(WEXITSTATUS(status), 1) << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB at most, " << out;
        }
        EXPECT_EQ(tavtest::Describe(dest), before);
    }
}

// The first block of file data lying whole inside one run of the clear
// bytes `clear`: a block nothing reads before a restore but the proof.
std::uint64_t FileDataBlock(const std::string& clear, std::uint64_t blockClear) {
    for (std::size_t pos = 40; pos + 40 <= clear.size();) {
        const std::uint64_t record = Get(clear, pos, 8), runBytes = Get(clear, pos + 8, 8);
        const bool data = Get(clear, pos + 24, 4) != 0;
        pos += 40;
        if (!data) continue;
        const std::uint64_t first = (pos + blockClear - 1) / blockClear;
        if (record >= 16 && (first + 1) * blockClear <= pos + runBytes) return first;
        pos += runBytes;
    }
    ADD_FAILURE() << "no block of file data in the image";
    return 1;
}

// A matching checksum file adds a proof and replaces none: every block is
// proven and the end record's hash checked before DEST is touched, so a
// block that does not unpack, a changed byte, or the blocks of two backups
// of the volume put together are refused by probe and by restore.
TEST_F(CompressedImageTest, EveryBlockAndTheEndHashAreProvenWhateverTheChecksumFileSays) {
    const std::string packed = dir / "packed.tvb", plain = dir / "plain.tvb";
    Backup(packed);
    Backup(plain, {"--no-compress"});
    const FramedImage a{tavtest::ReadFile(packed)}, b{tavtest::ReadFile(plain)};
    ASSERT_EQ(a.Blocks(), b.Blocks());
    const std::uint64_t k = FileDataBlock(tavtest::ClearBytesOf(plain), b.BlockClear());
    ASSERT_LT(k, b.Blocks());
    struct Case {
        const char* name;
        std::function<FramedImage()> make;
        const char* says;
    } cases[] = {
        {"a block that does not unpack",
         [&] {
             FramedImage i = b;
             Put(i.bytes, i.BlockAt(k) + 4, 4, 1);  // said to be one zstd frame
             Put(i.bytes, i.BlockAt(k) + 32, 4, 0);
             i.SealBlock(k);
             return i;
         },
         "does not unpack"},
        {"one byte of data changed",
         [&] {
             FramedImage i = b;
             i.bytes[i.BlockAt(k) + 1000] ^= 1;
             return i;
         },
         "checksum differs"},
        {"one byte of data changed, its block sealed again",
         [&] {
             FramedImage i = b;
             i.bytes[i.BlockAt(k) + 1000] ^= 1;
             i.SealBlock(k);
             return i;
         },
         "end record's hash"},
        {"the blocks of two backups put together", [&] { return a.SplicedWith(b, k); }, "end record's hash"},
    };
    const std::string dest = Blank(dir / "dest.img", "128M");
    const std::string before = tavtest::Describe(dest);
    const std::string crafted = dir / "crafted.tvb";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(crafted, c.make().bytes);
        std::string out;
        EXPECT_NE(Tavolin({"probe", crafted}, &out), 0) << out;
        EXPECT_EQ(out.find("complete and intact:  yes"), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", crafted, dest}, &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("finished"), std::string::npos) << out;
        EXPECT_EQ(tavtest::Describe(dest), before) << out;
    }
    // Put together with its hash made again, it is a sound image of the
    // volume: the refusals above came from the hash alone.
    FramedImage whole = a.SplicedWith(b, k);
    whole.SealImageHash();
    tavtest::WriteFile(crafted, whole.bytes);
    std::filesystem::remove(crafted + ".xxh128");
    std::string out;
    EXPECT_EQ(Tavolin({"probe", crafted}, &out), 0) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
}

// A reader that follows the image's bytes while it reads the clear bytes
// in order tells whether it read the image that was proven: a block
// changed (and sealed again) after the proof, bytes read out of order or
// not to the end, and it does not.
TEST_F(CompressedImageTest, AReaderInOrderTellsWhetherItReadTheProvenImage) {
    const std::string v2 = dir / "plain.tvb";
    Backup(v2, {"--no-compress"});
    const std::string v1 = UnpackOldImage(dir);
    const std::function<void(std::string&)> none = [](std::string&) {};
    struct Case {
        const char* name;
        std::string image;
        std::function<void(std::string&)> change;  // the file's bytes, after the proof
        bool outOfOrder, short_;
        bool matches;
    } cases[] = {
        {"version 2, as proven", v2, none, false, false, true},
        {"version 2, a block changed and sealed",
         v2,
         [](std::string& bytes) {
             FramedImage i{bytes};
             i.bytes[i.BlockAt(1) + 40] ^= 1;
             i.SealBlock(1);
             bytes = i.bytes;
         },
         false, false, false},
        {"version 2, read out of order", v2, none, true, false, false},
        {"version 1, as proven", v1, none, false, false, true},
        {"version 1, a byte changed", v1, [](std::string& bytes) { bytes[bytes.size() / 2] ^= 1; }, false, false, false},
        {"version 1, read to its half", v1, none, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = tavtest::ReadFile(c.image);
        const tav::platform::Handle f = tav::platform::OpenFileForReading(c.image);
        ASSERT_NE(f, tav::platform::kInvalidHandle);
        const tav::ImageProof proof = tav::ProveImage(f, c.image);
        EXPECT_TRUE(proof.Sound()) << proof.problem;
        std::string changed = original;
        c.change(changed);
        if (changed != original) tavtest::WriteFile(c.image, changed);  // the same file, the held handle sees it
        tav::ImageFileReader reader(f);
        ASSERT_TRUE(reader.Open()) << reader.Problem();
        reader.FollowImageHash();
        std::string piece(3u << 20 | 7, '\0');
        const std::uint64_t clear = reader.ClearBytes();
        if (c.outOfOrder) {
            ASSERT_TRUE(reader.Read(piece.data(), 100, clear - 100));
        }
        // Half: a version-1 reader takes up to a window more than asked.
        const std::uint64_t upTo = c.short_ ? clear / 2 : clear;
        for (std::uint64_t at = 0; at < upTo;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), upTo - at));
            ASSERT_TRUE(reader.Read(piece.data(), n, at)) << reader.Problem();
            at += n;
        }
        EXPECT_EQ(reader.ImageHashMatches(proof.followHash), c.matches);
        tav::platform::CloseFile(f);
        tavtest::WriteFile(c.image, original);
    }
}

// A restore from a stream that stops sending (a hung connection) gives way
// to SIGTERM wherever it waits: in its first look at the stream, before
// DEST is touched, and in the transfer. It ends stopped (exit status 1).
TEST_F(CompressedImageTest, AStreamThatStallsGivesWayToAStop) {
    const std::string image = dir / "image.tvb";
    Backup(image);
    const std::string bytes = tavtest::ReadFile(image);
    const FramedImage framed{bytes};
    // Blocks past the first, far more than a pipe holds: once the pipe is
    // empty, the transfer has read them.
    std::uint64_t k = 2;
    while (k < framed.Blocks() && framed.BlockAt(k) - framed.BlockAt(1) < (4u << 20)) ++k;
    ASSERT_LT(k, framed.Blocks());
    struct Case {
        const char* name;
        std::uint64_t sent;
        bool destWritten;
    } cases[] = {
        {"after its container header", 64, false},
        {"after some blocks", framed.BlockAt(k), true},
    };
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = Blank(dir / "dest.img", "128M");
        const std::string before = tavtest::Describe(dest);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = Spawn({"restore", "--no-boot-fix", "--no-check", "-", dest}, fds[0], dir / "out.txt");
        ::close(fds[0]);
        ASSERT_GT(pid, 0);
        std::uint64_t done = 0;
        while (done < c.sent) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, c.sent - done);
            if (n <= 0) break;
            done += static_cast<std::uint64_t>(n);
        }
        EXPECT_EQ(done, c.sent);
        // Once it has taken every byte sent, it waits for more.
        int left = 1;
        for (int i = 0; i < 600 && left > 0; ++i) {
            if (::ioctl(fds[1], FIONREAD, &left) != 0) break;
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(left, 0);
        ::kill(pid, SIGTERM);
        const int status = WaitFor(pid, 30, nullptr);
        ::close(fds[1]);
        const std::string out = tavtest::ReadFile(dir / "out.txt");
        ASSERT_NE(status, -1) << "the restore did not end after SIGTERM: " << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << out;
        EXPECT_NE(out.find("stopped"), std::string::npos) << out;
        if (!c.destWritten) {
            EXPECT_EQ(tavtest::Describe(dest), before) << out;
        }
    }
    ::signal(SIGPIPE, oldPipe);
}

}  // namespace
