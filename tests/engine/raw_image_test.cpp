// Raw images: every sector of a volume whatever it holds (random bytes, a
// locked BitLocker volume written by Windows, NTFS), given back byte for
// byte, judged by cmp and, for NTFS, by what ntfs-3g reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_blocks.h"
#include "ops/restore_operation.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Blank;
using tavtest::Tavolin;

const std::string kBitLockerDir = "/work/shared/volumes/bitlocker";

class RawImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
    }
    // The first `bytes` of `a` and `b` are equal, by cmp.
    static void ExpectSameBytes(const std::string& a, const std::string& b, std::uint64_t bytes) {
        std::string out;
        EXPECT_EQ(tavtest::RunMerged({"cmp", "-n", std::to_string(bytes), a, b}, &out), 0) << out;
    }
    tavtest::TempDir dir;
};

// Random bytes (no file system at all) and a locked BitLocker volume go
// through a raw image, split or streamed, and come back byte for byte;
// probe calls the image raw.
TEST_F(RawImageTest, AnyVolumeComesBackByteForByte) {
    struct Case {
        const char* name;
        std::string volume;
        std::vector<std::string> options;
        bool stream;
    };
    std::vector<Case> cases;
    // Not a whole number of blocks, so that the last block is short.
    const std::string random = dir / "random.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 13107712 /dev/urandom > \"$1\"", "r", random}), 0);
    cases.push_back({"random bytes, split", random, {"--split", "2M"}, false});
    cases.push_back({"random bytes, streamed", random, {"--no-compress"}, true});
    const std::string packed = kBitLockerDir + "/password-xts128.img.gz";
    const std::string locked = dir / "bitlocker.img";
    if (fs::exists(packed)) {
        ASSERT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "u", packed, locked}), 0);
        ASSERT_NE(tavtest::ReadFile(locked).find("-FVE-FS-"), std::string::npos);
        cases.push_back({"a locked BitLocker volume", locked, {}, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t bytes = fs::file_size(c.volume);
        tavtest::LoopDevice source(c.volume);
        ASSERT_TRUE(source.ok());
        const std::string dest = Blank(dir / "dest.img", std::to_string(bytes + (3u << 20)));
        std::string out;
        if (c.stream) {
            std::string line = "\"$1\" backup --raw";
            for (const std::string& o : c.options) line.append(" ").append(o);
            line += " \"$2\" - | \"$1\" restore - \"$3\"";
            ASSERT_EQ(tavtest::RunMerged({"bash", "-o", "pipefail", "-c", line, "pipe", TAVOLIN_BINARY, source.path(), dest},
                                         &out),
                      0)
                << out;
        } else {
            const std::string image = dir / "raw.tvb";
            std::vector<std::string> args{"backup", "--raw", "--overwrite"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(source.path());
            args.push_back(image);
            ASSERT_EQ(Tavolin(args, &out), 0) << out;
            ASSERT_EQ(Tavolin({"probe", image}, &out), 0) << out;
            EXPECT_NE(out.find("kind:                 raw"), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("(").append(std::to_string(bytes)).append(" bytes)")), std::string::npos) << out;
            EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
            ASSERT_EQ(Tavolin({"restore", image, dest}, &out), 0) << out;
        }
        ExpectSameBytes(c.volume, dest, bytes);
        // What lies past the volume is not written.
        std::string tail;
        EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "tail -c 3145728 \"$1\" | tr -d '\\000' | wc -c", "t", dest}, &tail), 0);
        EXPECT_EQ(tail, "0\n");
        fs::remove(dest);
    }
}

// A destination smaller than the volume is refused before it is written,
// naming both sizes.
TEST_F(RawImageTest, ASmallerDestinationIsRefusedUntouched) {
    const std::string volume = dir / "random.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 8388608 /dev/urandom > \"$1\"", "r", volume}), 0);
    const std::string image = dir / "raw.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--raw", volume, image}, &out), 0) << out;
    const std::string dest = dir / "small.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 8388096 /dev/urandom > \"$1\"", "r", dest}), 0);
    const std::string before = tavtest::Describe(dest);
    EXPECT_NE(Tavolin({"restore", image, dest}, &out), 0) << out;
    EXPECT_NE(out.find("8388096"), std::string::npos) << out;
    EXPECT_NE(out.find("8388608"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Describe(dest), before);
}

// A raw stream cut short fails the restore, which says that DEST is left
// half written (a raw volume has no mark to take).
TEST_F(RawImageTest, ACutRawStreamFailsAndSaysDestIsHalfWritten) {
    const std::string volume = dir / "random.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 8388608 /dev/urandom > \"$1\"", "r", volume}), 0);
    const std::string dest = Blank(dir / "dest.img", "8M");
    std::string out;
    EXPECT_NE(tavtest::RunMerged({"bash", "-c",
                                  "\"$1\" backup --raw \"$2\" - 2>/dev/null | head -c 5000000 | \"$1\" restore - \"$3\"",
                                  "pipe", TAVOLIN_BINARY, volume, dest},
                                 &out),
              0);
    EXPECT_NE(out.find("half written"), std::string::npos) << out;
}

// A raw restore of an NTFS volume that ends before the whole image was
// proven (a stream cut short, a stream without its end record, a file
// restore stopped halfway) fails and leaves DEST's first 64 KiB cleared:
// ntfs-3g finds no volume there, rather than one whose files read zeros
// where the data never arrived.
TEST_F(RawImageTest, ARawRestoreThatEndsEarlyLeavesNoVolume) {
    const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
    ASSERT_FALSE(f.image.empty());
    const std::string source = tavtest::OwnCopy(f);
    const std::uint64_t volumeBytes = fs::file_size(source);
    // A stream kept in a file: restored from the file as well.
    const std::string stream = dir / "stream.tvb";
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" backup --raw \"$2\" - > \"$3\"", "s", TAVOLIN_BINARY, source, stream},
                                 &out),
              0)
        << out;
    // Where the stream's end record starts, as its trailer says.
    const std::string bytes = tavtest::ReadFile(stream);
    ASSERT_GT(bytes.size(), tav::kTrailerBytes);
    std::uint64_t endOffset = 0;
    ASSERT_TRUE(tav::DecodeTrailer(reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - tav::kTrailerBytes,
                                   &endOffset));
    const std::string dest = dir / "dest.img";
    // The first `n` bytes of the stream, and nothing after, into a restore.
    const auto restoreFirst = [&](std::uint64_t n) {
        return tavtest::RunMerged({"sh", "-c", "head -c \"$4\" \"$3\" | \"$1\" restore - \"$2\"", "r", TAVOLIN_BINARY, dest,
                                   stream, std::to_string(n)},
                                  &out) != 0;
    };
    // Stopped once half the volume is written, as Ctrl-C or SIGTERM stop the command line.
    struct StopHalfway : tav::ops::Observer {
        bool stop = false;
        void Progress(const tav::ops::TransferProgress& p) override { stop = stop || p.doneBytes * 2 >= p.totalBytes; }
        bool StopWanted() override { return stop; }
    };
    struct Case {
        const char* name;
        std::function<bool()> fails;
    } cases[] = {
        {"a stream cut short", [&] { return restoreFirst(bytes.size() / 2); }},
        {"a stream without its end record", [&] { return restoreFirst(endOffset); }},
        {"a file restore stopped halfway", [&] {
             StopHalfway stopper;
             tav::ops::RestoreRequest request;
             request.image = stream;
             request.destination = dest;
             const tav::ops::OperationResult r = tav::ops::MakeRestore(request)->Run(stopper);
             out = r.text;
             return r.outcome == tav::ops::Outcome::kStopped;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes in its head that only the restore can clear.
        Blank(dest, std::to_string(volumeBytes));
        ASSERT_EQ(tavtest::Run({"dd", "if=/dev/urandom", "of=" + dest, "bs=64K", "count=1", "conv=notrunc", "status=none"}), 0);
        EXPECT_TRUE(c.fails()) << out;
        EXPECT_NE(out.find("first 64 KiB are left cleared"), std::string::npos) << out;
        std::string head(64u << 10, 'x');
        std::ifstream(dest, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, std::string(64u << 10, '\0'));
        std::string info;
        EXPECT_NE(tavtest::RunMerged({"ntfsinfo", "--mft", dest}, &info), 0) << info;
        EXPECT_NE(tavtest::RunMerged({"blkid", "--probe", dest}, &info), 0) << info;
    }
}

// A raw image of an NTFS volume restores a volume ntfs-3g reads as the
// source, without being formatted or moved. (Onto a larger destination the
// volume keeps its own size, and with it its alternate boot sector short of
// the device's end, where ntfsfix looks for it: nothing inside is changed.)
TEST_F(RawImageTest, ARawImageOfNtfsRestoresReadable) {
    const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
    ASSERT_FALSE(f.image.empty());
    const std::string source = tavtest::OwnCopy(f);
    const std::string image = dir / "ntfs-raw.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--raw", source, image}, &out), 0) << out;
    const std::string dest = Blank(dir / "dest.img", std::to_string(fs::file_size(source)));
    ASSERT_EQ(Tavolin({"restore", image, dest}, &out), 0) << out;
    ExpectSameBytes(source, dest, fs::file_size(source));
    tavtest::ExpectSound(dest);
    tavtest::ExpectSameContent(source, dest);
}

}  // namespace
