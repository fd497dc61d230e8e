// Copy, backup and restore end to end: the tavolin command line on volumes
// made by mkntfs and filled through ntfs-3g, judged by what ntfs-3g reads
// back and by its own checkers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/image_format.h"
#include "engine/transfer_engine.h"
#include "ntfs/layout.h"
#include "platform/drive_table.h"
#include "platform/fault_injection.h"
#include "support/cli.h"
#include "support/faults.h"
#include "support/manifest.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

using tavtest::RunMerged;
using tavtest::TempDir;

using tavtest::Blank;
using tavtest::ExpectSameContent;
using tavtest::ExpectSound;
using tavtest::Hash;
using tavtest::Tavolin;

// The parameter is the bytes per cluster. It picks the NTFS fixture and is checked against the
// image header and probe's report. SetUp works on a copy of the fixture, so tests may write to it
// while the shared fixture stays as it was made.
class TransferTest : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        fixture = &tavtest::GetNtfsFixture(GetParam());
        ASSERT_FALSE(fixture->image.empty());
        source = tavtest::CopyImage(*fixture, dir / "source.img");
    }
    TempDir dir;
    const tavtest::NtfsFixture* fixture = nullptr;
    std::string source;
};

TEST_P(TransferTest, CopyReadsBackTheSameAndIsSound) {
    const std::string dest = Blank(dir / "dest.img", "200M");
    std::string out;
    ASSERT_EQ(Tavolin({"copy", source, dest}, &out), 0) << out;
    EXPECT_NE(out.find("copy finished"), std::string::npos) << out;
    ExpectSameContent(source, dest);
    ExpectSound(dest);
    // The fixture image holds the source's starting content, so a different hash means the copy
    // wrote to its source.
    EXPECT_EQ(Hash(source), Hash(fixture->image)) << "the source was written to";
}

// Counts what ntfs-3g says the transfer carries: one image record per run.
std::uint64_t CarriedRuns(const tavtest::NtfsFixture& f, std::uint64_t* dataBytes) {
    // Counts one run per mapping pair of every non-resident attribute, holes included, since each
    // becomes one image record. Only runs that are not holes add their length times the cluster
    // size to dataBytes. In record 0, only the data attribute is carried.
    std::uint64_t runs = 0;
    *dataBytes = 0;
    for (const auto& [key, a] : f.attributes) {
        if (!a.nonResident || a.record == 6 || a.record == 8) continue;  // $Bitmap and $BadClus stay behind
        if (a.record == 0 && a.type != tav::ntfs::kAttrTypeData) continue;
        for (const tavtest::OracleRun& r : a.runs) {
            ++runs;
            if (!r.hole) *dataBytes += r.length * f.clusterBytes;
        }
    }
    return runs;
}

// Reads `bytes` bytes at `at` as a little-endian number, last byte first: "\x01\x02" read at 0
// with 2 gives 0x0201.
std::uint64_t U64(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST_P(TransferTest, BackupHasTheExactFormatAndRestoresTheSame) {
    const std::string image = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;

    // The image's clear bytes (the first format's layout), parsed on their own terms.
    const std::string bytes = tavtest::ClearBytesOf(image);
    // The fixed header is 40 bytes. Each run record after it is also 40 bytes, followed by its
    // data when its length field is not zero.
    ASSERT_GE(bytes.size(), 40u);
    // The first byte is a letter between C and Z, like the 'S' given to EncodeImageHeader further
    // down.
    EXPECT_GE(bytes[0], 'C');
    EXPECT_LE(bytes[0], 'Z');
    // The 4-byte field at offset 24 holds the cluster size the fixture was made with.
    EXPECT_EQ(U64(bytes, 24, 4), GetParam());
    EXPECT_EQ(U64(bytes, 38, 2), 0xFFFFu);
    for (std::size_t i : {2, 10, 23, 28, 37}) EXPECT_EQ(bytes[i], 0) << i;
    // Walks the records in order. Each has a sequence number counting from 1 at offset 16, the
    // run's byte count at offset 8 and a 4-byte length at offset 24; a zero length marks a record
    // with no data behind it.
    std::uint64_t pos = 40, runs = 0, data = 0;
    while (pos < bytes.size()) {
        ASSERT_LE(pos + 40, bytes.size());
        ++runs;
        EXPECT_EQ(U64(bytes, pos + 16, 8), runs) << "sequence at " << pos;
        EXPECT_EQ(U64(bytes, pos + 28, 4), 0u);
        EXPECT_EQ(U64(bytes, pos + 38, 2), 0xFFFFu);
        const std::uint64_t runBytes = U64(bytes, pos + 8, 8);
        const std::uint64_t length = U64(bytes, pos + 24, 4);
        if (runs == 1) {
            // The first record's first 8 bytes must be 0.
            EXPECT_EQ(U64(bytes, pos, 8), 0u) << "the $MFT comes first";
        }
        pos += 40;
        if (length != 0) {
            // The length field is the byte count capped at 4 MiB: a 10 MiB run shows 4194304
            // there, while its full 10485760 bytes follow.
            EXPECT_EQ(length, std::min<std::uint64_t>(runBytes, 4u << 20));
            pos += runBytes;
            data += runBytes;
        }
    }
    // The walk must land exactly on the end. A record crossing the end fails the ASSERT above, and
    // bytes left over fail here.
    EXPECT_EQ(pos, bytes.size());
    std::uint64_t expectedData = 0;
    EXPECT_EQ(runs, CarriedRuns(*fixture, &expectedData));
    EXPECT_EQ(data, expectedData);
    // So the image is 40 + 40 * runs + data bytes; for example, three runs holding 8192 bytes make
    // 8352.
    EXPECT_EQ(bytes.size(), 40 + 40 * runs + data);

    ASSERT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("bytes per cluster:    " + std::to_string(GetParam())), std::string::npos) << out;

    const std::string dest = Blank(dir / "restored.img", "160M");
    ASSERT_EQ(Tavolin({"restore", image, dest}, &out), 0) << out;
    ExpectSameContent(source, dest);
    ExpectSound(dest);
}

// Runs each test at 512, 4096 and 65536 bytes per cluster, named c512, c4096 and c65536.
INSTANTIATE_TEST_SUITE_P(Fixtures, TransferTest, ::testing::Values(512u, 4096u, 65536u),
                         [](const auto& i) { return std::string("c").append(std::to_string(i.param)); });

// The same setup fixed at 4096 bytes per cluster, for tests that need one volume only.
class TransferUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        fixture = &tavtest::GetNtfsFixture(4096);
        ASSERT_FALSE(fixture->image.empty());
        source = tavtest::CopyImage(*fixture, dir / "source.img");
    }
    TempDir dir;
    const tavtest::NtfsFixture* fixture = nullptr;
    std::string source;
};

TEST_F(TransferUseTest, ACopyStaysSoundWhenUsed) {
    const std::string dest = Blank(dir / "dest.img", "180M");
    std::string out;
    // After the copy, the destination is mounted and changed by the script. ExpectSound then shows
    // the copy stays consistent once it is written to.
    ASSERT_EQ(Tavolin({"copy", "--no-check", source, dest}, &out), 0) << out;
    const std::string script =
        "set -e; m=$1\n"
        "rm -f $m/big.bin $m/tiny/t1* $m/many/file-with-a-longer-name-1*.txt\n"
        "rm -f $m/links/a-rather-long-hard-link-name-to-fill-the-record-3.bin\n"
        "head -c 10485760 /dev/urandom > $m/new-large.bin\n"
        "mkdir $m/new; for i in $(seq 1 300); do echo new $i > $m/new/n$i; done\n"
        "head -c 3000000 /dev/urandom >> $m/big-odd.bin\n"
        "truncate -s 5000000 $m/fragmented.bin\n"
        "head -c 65536 /dev/urandom | dd of=$m/sparse.bin bs=64K seek=300 conv=notrunc status=none\n"
        "head -c 500000 /dev/urandom >> $m/compressed/text.txt\n";
    {
        tavtest::NtfsMount mount(dest, dir / "mnt");
        ASSERT_TRUE(mount.ok());
        ASSERT_EQ(RunMerged({"bash", "-c", script, "use", mount.path()}, &out), 0) << out;
    }
    ExpectSound(dest);
    // Whatever was not touched still reads as on the source.
    const tavtest::Manifest a = tavtest::ManifestOf(source);
    const tavtest::Manifest b = tavtest::ManifestOf(dest);
    std::size_t kept = 0;
    for (const auto& [path, entry] : a) {
        // Skips everything that is not a plain file and every path the script removed or changed,
        // so only untouched files are compared.
        if (entry.type != 'f' || path.find("/tiny/t1") == 0 || path.find("/many/") == 0 || path.find("/links/") == 0 ||
            path == "/big.bin" || path == "/big-odd.bin" || path == "/fragmented.bin" || path == "/sparse.bin" ||
            path == "/compressed/text.txt")
            continue;
        auto it = b.find(path);
        ASSERT_NE(it, b.end()) << path;
        EXPECT_EQ(it->second.content, entry.content) << path;
        EXPECT_EQ(it->second.streams, entry.streams) << path;
        ++kept;
    }
    // Requiring more than 100 compared files keeps the check from passing on almost nothing.
    EXPECT_GT(kept, 100u);
    EXPECT_EQ(b.count("/big.bin"), 0u);
    // big-odd.bin must have grown by exactly the 3000000 bytes appended to it.
    EXPECT_EQ(b.at("/big-odd.bin").size, a.at("/big-odd.bin").size + 3000000);
}

// A 1 GiB source holding about 300 MiB.
std::string MakeLargeSource(const TempDir& dir) {
    // mkntfs's status is not checked here; a failed format shows up as a failed mount and the
    // empty result.
    const std::string image = Blank(dir / "large.img", "1G");
    tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", image});
    tavtest::NtfsMount mount(image, dir / "fill");
    if (!mount.ok()) return "";
    const std::string script =
        "set -e; m=$1\n"
        "for i in 1 2 3 4 5; do head -c 60000000 /dev/urandom > $m/part$i.bin; done\n"
        "mkdir $m/docs; for i in $(seq 1 200); do head -c $((i * 97)) /dev/urandom > $m/docs/d$i; done\n";
    // Five files of 60000000 bytes and 200 files of i * 97 bytes (1949700 bytes in all) sum to
    // 301949700 bytes, about 288 MiB.
    if (tavtest::Run({"bash", "-c", script, "fill", mount.path()}) != 0) return "";
    return image;
}

TEST_F(TransferUseTest, ASmallerDestinationTakesTheDataAndATooSmallOneIsRefused) {
    const std::string large = MakeLargeSource(dir);
    ASSERT_FALSE(large.empty());
    std::string out;
    // 600 MiB takes 300 MiB of data, by copy and by restore.
    const std::string dest = Blank(dir / "dest600.img", "600M");
    ASSERT_EQ(Tavolin({"copy", large, dest}, &out), 0) << out;
    ExpectSameContent(large, dest);
    ExpectSound(dest);
    const std::string image = dir / "large.tvb";
    ASSERT_EQ(Tavolin({"backup", large, image}, &out), 0) << out;
    const std::string restored = Blank(dir / "restored600.img", "600M");
    ASSERT_EQ(Tavolin({"restore", image, restored}, &out), 0) << out;
    ExpectSameContent(large, restored);
    ExpectSound(restored);

    // 300 MiB holds the 288 MiB of data and the file table with little to
    // spare: the exact count lets it in.
    const std::string snug = Blank(dir / "dest300.img", "300M");
    ASSERT_EQ(Tavolin({"copy", large, snug}, &out), 0) << out;
    ExpectSameContent(large, snug);
    ExpectSound(snug);

    // 280 MiB cannot hold the data: refused before anything is written,
    // formatted or not.
    const std::string small = Blank(dir / "dest280.img", "280M");
    const std::string blankHash = Hash(small);
    // Exit status 1 with code 26, which EngineErrorText names as not enough disk space.
    EXPECT_EQ(Tavolin({"copy", large, small}, &out), 1);
    EXPECT_NE(out.find("code 26"), std::string::npos) << out;
    EXPECT_EQ(Tavolin({"restore", image, small}, &out), 1);
    EXPECT_NE(out.find("code 26"), std::string::npos) << out;
    // The unchanged hash shows that neither refusal wrote to the blank target.
    EXPECT_EQ(Hash(small), blankHash);
    // Once formatted as NTFS, the target is tried again with --no-format and must still be refused
    // and left byte for byte.
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", small}), 0);
    const std::string formattedHash = Hash(small);
    EXPECT_EQ(Tavolin({"copy", "--no-format", large, small}, &out), 1);
    EXPECT_NE(out.find("26"), std::string::npos) << out;
    EXPECT_EQ(Tavolin({"restore", "--no-format", image, small}, &out), 1);
    EXPECT_EQ(Hash(small), formattedHash);
}

// A file table larger than the destination's MFT zone (mkntfs puts $Bitmap
// right behind the zone) is laid in as many pieces as the free space offers,
// and ntfs-3g finds every file in it.
TEST_F(TransferUseTest, AFileTableLargerThanTheZoneIsPlacedInPieces) {
    const std::string image = Blank(dir / "many.img", "256M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", image}), 0);
    {
        tavtest::NtfsMount mount(image, dir / "fill");
        ASSERT_TRUE(mount.ok());
        const std::string script =
            "set -e; m=$1\n"
            "for d in $(seq 0 11); do mkdir $m/d$d; (cd $m/d$d && seq -f 'file-%05g' 0 999 | xargs touch); done\n"
            "head -c 20000000 /dev/urandom > $m/data.bin\n";
        std::string out;
        ASSERT_EQ(RunMerged({"bash", "-c", script, "fill", mount.path()}, &out), 0) << out;
    }
    // 64 MiB: a zone of 8 MiB against a file table of more than 12 MiB.
    const std::string dest = Blank(dir / "dest.img", "64M");
    std::string out;
    ASSERT_EQ(Tavolin({"copy", image, dest}, &out), 0) << out;
    ExpectSameContent(image, dest, 12000);
    ExpectSound(dest);
    // ntfsinfo dumps record 0, the $MFT, including its runlist.
    ASSERT_EQ(RunMerged({"ntfsinfo", "--force", "-v", "-i", "0", dest}, &out), 0) << out;
    const std::size_t runs = out.find("Runlist:");
    ASSERT_NE(runs, std::string::npos) << out;
    std::size_t pieces = 0;
    // Every line between "Runlist:" and "Dumping" that holds "0x" is counted as one run of the
    // file table; two or more mean the table was laid in pieces.
    for (const std::string& line : tavtest::SplitLines(out.substr(runs, out.find("Dumping", runs) - runs)))
        if (line.find("0x") != std::string::npos) ++pieces;
    EXPECT_GE(pieces, 2u) << out;
}

TEST_F(TransferUseTest, FaultsEndWithAMessageAndNoSuccess) {
    const std::string dest = Blank(dir / "dest.img", "180M");
    std::string out;
    // A good image comes first; the truncated and corrupted images are made from its clear bytes.
    ASSERT_EQ(Tavolin({"backup", source, dir / "good.tvb"}, &out), 0) << out;
    // Cut and damaged as an image of the first format, which restore still takes.
    const std::string good = tavtest::ClearBytesOf(dir / "good.tvb");
    // Dropping the last 5000 bytes cuts the final run's data short.
    tavtest::WriteFile(dir / "truncated.tvb", good.substr(0, good.size() - 5000));
    std::string corrupt = good;
    // Zeroes one byte of the 0xFFFF that every run record carries at offset 38, here in the first
    // record, which starts at 40.
    corrupt[40 + 38] = 0;  // the first run record's marker
    tavtest::WriteFile(dir / "corrupt.tvb", corrupt);
    const std::string dest512 = Blank(dir / "dest512.img", "180M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "512", dest512}), 0);
    std::filesystem::create_directory(dir / "adir");
    tavtest::WriteFile(dir / "plainfile", "x");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        std::string untouched;  // a file that must stay byte for byte
    } cases[] = {
        {"missing source", {"copy", dir / "nope.img", dest}, "No such file", dest},
        {"missing destination", {"copy", source, dir / "nope.img"}, "No such file", ""},
        {"destination is a directory", {"copy", source, dir / "adir"}, "neither a block device nor a regular file", ""},
        {"destination is the source", {"copy", source, source}, "shares storage", source},
        {"image under a file", {"backup", source, dir / "plainfile/x.tvb"}, "cannot be opened", ""},
        {"image is a directory", {"backup", source, dir / "adir"}, "not a regular file", ""},
        {"truncated image", {"restore", dir / "truncated.tvb", dest}, "ends inside the data", dest},
        {"corrupted image", {"restore", dir / "corrupt.tvb", dest}, "damaged", dest},
        {"other cluster size", {"copy", "--no-format", source, dest512}, "cluster size", dest512},
        {"unknown option", {"copy", "--fast", source, dest}, "unknown option", dest},
    };
    for (const Case& c : cases) {
        // The hash is taken before the command runs, so a file the command must not write is
        // checked byte for byte afterwards.
        const std::string before = c.untouched.empty() ? "" : Hash(c.untouched);
        const int status = Tavolin(c.args, &out);
        EXPECT_NE(status, 0) << c.name << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // No refused command may print that a transfer finished.
        EXPECT_EQ(out.find("finished"), std::string::npos) << c.name << ": " << out;
        if (!c.untouched.empty()) {
            EXPECT_EQ(Hash(c.untouched), before) << c.name;
        }
    }
    // The refused backup must not have created the image under the plain file.
    EXPECT_FALSE(std::filesystem::exists(dir / "plainfile/x.tvb"));

    // A mounted destination is refused and left as it is.
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", dest}), 0);
    {
        tavtest::NtfsMount mount(dest, dir / "mnt");
        ASSERT_TRUE(mount.ok());
        // With and without formatting, a mounted destination gets status 1.
        EXPECT_EQ(Tavolin({"copy", source, dest}, &out), 1);
        EXPECT_NE(out.find("mounted"), std::string::npos) << out;
        EXPECT_EQ(Tavolin({"copy", "--no-format", source, dest}, &out), 1);
    }
    EXPECT_EQ(tavtest::ManifestOf(dest).size(), 0u);  // still the empty volume it was

    // A disk that fills while the image is written: no image is left.
    std::filesystem::create_directory(dir / "small");
    // A 24 MiB tmpfs is too small for the image, so the backup runs out of space while writing.
    ASSERT_EQ(tavtest::Run({"mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", dir / "small"}), 0);
    const int full = Tavolin({"backup", source, dir / "small/full.tvb"}, &out);
    // Checked before the umount, because unmounting drops whatever the tmpfs held and would make
    // the check pass on its own.
    const bool left = std::filesystem::exists(dir / "small/full.tvb");
    tavtest::Run({"umount", dir / "small"});
    EXPECT_NE(full, 0) << out;
    // Either code is accepted as the end of a backup that ran out of room.
    EXPECT_TRUE(out.find("code 24") != std::string::npos || out.find("code 31") != std::string::npos) << out;
    EXPECT_FALSE(left);
}

// --- In-process: a failing destination and stops ---------------------------

struct FailWritesAfter : tav::platform::IoFaults {
    // Atomic, so concurrent increments are not lost.
    std::atomic<int> writes{0};
    int allowed;
    explicit FailWritesAfter(int n) : allowed(n) {}
    bool FailWrite(tav::platform::Handle, std::uint64_t, std::uint32_t, std::uint32_t* done,
                   std::uint32_t* err) override {
        // The first `allowed` writes go through; every later one fails with nothing written and
        // error 5. With 30, the 31st write is the first to fail.
        if (++writes <= allowed) return false;
        *done = 0;
        *err = 5;
        return true;
    }
};

// The result of the transfer started last, once both its threads have ended.
std::int32_t WaitForEnd(std::function<void(tav::TransferRun&)> during = {}) {
    // CurrentRun is read once, so `during` and the result both belong to the run started last,
    // even after a stop ends it.
    const std::shared_ptr<tav::TransferRun> run = tav::CurrentRun();
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Polls every millisecond for up to five minutes, calling `during` on each pass. If the
    // deadline passes, the error is returned as it stands.
    while (run->Running() && std::chrono::steady_clock::now() < end) {
        if (during) during(*run);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run->error;
}

TEST_F(TransferUseTest, AnUnreadableSourceChunkFailsTheCopy) {
    const std::string dest = Blank(dir / "dest.img", "180M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", dest}), 0);
    // The engine reaches the volumes through drive letters, so S and T are bound to the files here
    // and unbound by ClearDriveTable at the end.
    tav::platform::BindDriveLetter(u'S', source);
    tav::platform::BindDriveLetter(u'T', dest);
    tavtest::FailReadsFrom faults(100u << 20);  // the source's last 28 MiB; the destination is read only near its start
    // Faults are installed only around the run and removed before the checks.
    tav::platform::SetIoFaults(&faults);
    ASSERT_EQ(tav::StartCopy(u'S', u'T'), tav::kStartOk);
    const std::int32_t code = WaitForEnd();
    tav::platform::SetIoFaults(nullptr);
    EXPECT_EQ(code, tav::kEngineSourceFailed);
    EXPECT_NE(tav::TransferErrorDetail().find("cannot read the source"), std::string::npos);
    tav::platform::ClearDriveTable();
}

// The writer's failure is the transfer's result, whichever reader feeds it:
// the reader that sees the writer's stop must not put its own code over it.
TEST_F(TransferUseTest, AFailingDestinationWriteEndsWith28) {
    const std::string image = dir / "feed.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;
    // The same failing destination under copy and under restore, each with a freshly formatted
    // target.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "copy");
        const std::string dest = Blank(dir / "dest.img", "180M");
        ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", dest}), 0);
        tav::platform::BindDriveLetter(u'S', source);
        tav::platform::BindDriveLetter(u'T', dest);
        // 30 writes pass first, so the failure comes once the transfer is underway.
        FailWritesAfter faults(30);
        tav::platform::SetIoFaults(&faults);
        // Restore writes the image to T; copy writes S to T.
        ASSERT_EQ(restore ? tav::StartRestore(u'T', image, nullptr) : tav::StartCopy(u'S', u'T'), tav::kStartOk);
        const std::int32_t code = WaitForEnd();
        tav::platform::SetIoFaults(nullptr);
        EXPECT_EQ(code, tav::kEngineWriteFailed);
        EXPECT_NE(tav::TransferErrorDetail().find("write to the destination failed"), std::string::npos);
        tav::platform::ClearDriveTable();
    }
}

TEST_F(TransferUseTest, ADiskThatFillsDuringABackupLeavesNoImage) {
    tav::platform::BindDriveLetter(u'S', source);
    // Writes fail as on a full disk once the image has grown a little.
    struct DiskFull : tav::platform::IoFaults {
        std::atomic<std::uint64_t> written{0};
        bool FailWrite(tav::platform::Handle, std::uint64_t, std::uint32_t length, std::uint32_t* done,
                       std::uint32_t* err) override {
            // Counts every requested length, failed writes included. Once the sum passes 6 MiB
            // (6291456 bytes), every write fails.
            if ((written += length) <= (6u << 20)) return false;
            *done = 0;
            *err = 28;  // ENOSPC
            return true;
        }
    } faults;
    const std::string image = dir / "full.tvb";
    // The header's letter 'S' is the one bound to the source above.
    auto header = std::make_unique<tav::BackupHeaderBlock>(tav::EncodeImageHeader({'S', 0, 4096}));
    tav::platform::SetIoFaults(&faults);
    ASSERT_EQ(tav::StartBackup(std::move(header), 0, image, nullptr), tav::kStartOk);
    const std::int32_t code = WaitForEnd();
    tav::platform::SetIoFaults(nullptr);
    EXPECT_EQ(code, tav::kEngineBackupNoSpace);
    EXPECT_NE(tav::TransferErrorDetail().find("disk is full"), std::string::npos) << tav::TransferErrorDetail();
    // After the failure, no file stands at the image path.
    EXPECT_FALSE(std::filesystem::exists(image));
    tav::platform::ClearDriveTable();
}

// Data moves straight between the media and the slots where the file system
// allows it; through the cache where it does not. Both ways must give the
// very same bytes: the image, the copy and the restored volume.
TEST_F(TransferUseTest, DirectAndCachedTransfersGiveTheSameBytes) {
    struct NoDirect : tav::platform::IoFaults {
        // Refusing direct I/O sends every transfer through the cache.
        bool RefuseDirect() override { return true; }
    } noDirect;
    const std::string blank = Blank(dir / "blank.img", "180M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", blank}), 0);
    tav::platform::BindDriveLetter(u'S', source);
    std::string copies[2], images[2], restores[2];
    // Pass 0 moves data directly and pass 1 through the cache. Each pass copies, backs up and
    // restores onto fresh copies of one formatted blank, so both passes start from the same bytes.
    for (int cached = 0; cached < 2; ++cached) {
        const std::string tag = cached ? "cached" : "direct";
        tav::platform::SetIoFaults(cached ? &noDirect : nullptr);

        copies[cached] = dir / ("copy-" + tag + ".img");
        std::filesystem::copy_file(blank, copies[cached]);
        tav::platform::BindDriveLetter(u'T', copies[cached]);
        ASSERT_EQ(tav::StartCopy(u'S', u'T'), tav::kStartOk);
        ASSERT_EQ(WaitForEnd(), tav::kEngineFinished) << tag << ": " << tav::TransferErrorDetail();

        images[cached] = dir / ("image-" + tag + ".tvb");
        auto header = std::make_unique<tav::BackupHeaderBlock>(tav::EncodeImageHeader({'S', 0, 4096}));
        ASSERT_EQ(tav::StartBackup(std::move(header), 0, images[cached], nullptr), tav::kStartOk);
        ASSERT_EQ(WaitForEnd(), tav::kEngineFinished) << tag << ": " << tav::TransferErrorDetail();

        restores[cached] = dir / ("restore-" + tag + ".img");
        std::filesystem::copy_file(blank, restores[cached]);
        tav::platform::BindDriveLetter(u'T', restores[cached]);
        ASSERT_EQ(tav::StartRestore(u'T', images[cached], nullptr), tav::kStartOk);
        ASSERT_EQ(WaitForEnd(), tav::kEngineFinished) << tag << ": " << tav::TransferErrorDetail();
    }
    tav::platform::SetIoFaults(nullptr);
    tav::platform::ClearDriveTable();
    // Because the image's size is not a multiple of 4096, the direct path must handle a last,
    // partial block.
    EXPECT_NE(std::filesystem::file_size(images[0]) % 4096, 0u) << "the image should end inside a block";
    // Equal hashes across the two passes show that the path taken changes no byte.
    EXPECT_EQ(Hash(images[0]), Hash(images[1]));
    EXPECT_EQ(Hash(copies[0]), Hash(copies[1]));
    EXPECT_EQ(Hash(restores[0]), Hash(restores[1]));
    ExpectSameContent(source, copies[0]);
    ExpectSameContent(source, restores[0]);
    ExpectSound(restores[0]);
}

TEST_F(TransferUseTest, StopsEndWith25AndAStoppedBackupLeavesNoFile) {
    tav::platform::BindDriveLetter(u'S', source);
    const std::string dest = Blank(dir / "dest.img", "180M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", dest}), 0);
    tav::platform::BindDriveLetter(u'T', dest);
    // Called on every polling pass, it asks for a stop once more than 20 MiB are done and keeps
    // asking until the run ends.
    auto stopMidway = [&](tav::TransferRun& run) {
        if (run.doneBytes > (20u << 20)) tav::StopTransfer();
    };

    ASSERT_EQ(tav::StartCopy(u'S', u'T'), tav::kStartOk);
    EXPECT_EQ(WaitForEnd(stopMidway), tav::kEngineStopped);

    const std::string image = dir / "stopped.tvb";
    auto header = std::make_unique<tav::BackupHeaderBlock>(tav::EncodeImageHeader({'S', 0, 4096}));
    ASSERT_EQ(tav::StartBackup(std::move(header), 0, image, nullptr), tav::kStartOk);
    EXPECT_EQ(WaitForEnd(stopMidway), tav::kEngineStopped);
    EXPECT_FALSE(std::filesystem::exists(image));

    std::string out;
    // The restore needs a complete image, so one is made first through the command line.
    ASSERT_EQ(Tavolin({"backup", source, dir / "full.tvb"}, &out), 0) << out;
    ASSERT_EQ(tav::StartRestore(u'T', dir / "full.tvb", nullptr), tav::kStartOk);
    EXPECT_EQ(WaitForEnd(stopMidway), tav::kEngineStopped);
    tav::platform::ClearDriveTable();
}

TEST_F(TransferUseTest, CtrlCStopsABackupAndLeavesNoFile) {
    const std::string large = MakeLargeSource(dir);
    ASSERT_FALSE(large.empty());
    const std::string image = dir / "interrupted.tvb";
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    // In the child, stderr goes to the pipe and the binary is exec'd. If exec fails, _exit(127)
    // ends the child without running the test process's exit handlers.
    if (pid == 0) {
        ::dup2(pipefd[1], 2);
        ::execl(TAVOLIN_BINARY, TAVOLIN_BINARY, "backup", large.c_str(), image.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    // Interrupt once the image (written beside its name until complete)
    // has started to grow.
    auto partialBytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().string().rfind(image + ".partial-", 0) == 0) bytes = e.file_size();
        return bytes;
    };
    // Waits at most 20000 one-millisecond sleeps for the partial image to pass 20 MiB, then
    // interrupts whatever has been written by then.
    for (int i = 0; i < 20000 && partialBytes() <= (20u << 20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGINT);
    std::string err;
    char buf[4096];
    // Reads stderr until end of file. That comes only once the child exits, because the parent has
    // closed its own write end.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The binary must catch SIGINT and exit with status 1 rather than die by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("stopped by the user"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(image));
    // Both the final image and the partial one must be gone.
    EXPECT_EQ(partialBytes(), 0u) << "the partial image was left behind";
}

}  // namespace

namespace {

TEST_F(TransferUseTest, TheHeaderMarksAWindowsSystem) {
    const std::string image = Blank(dir / "system.img", "48M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", image}), 0);
    {
        tavtest::NtfsMount mount(image, dir / "mnt");
        ASSERT_TRUE(mount.ok());
        // Upper-case WINDOWS/System32 holding ntoskrnl.exe; the lookalike has "Windows" with a
        // plain file named System32.
        std::filesystem::create_directories(mount.path() + "/WINDOWS/System32");
        tavtest::WriteFile(mount.path() + "/WINDOWS/System32/ntoskrnl.exe", std::string(200000, 'k'));
    }
    // A file where the directory should be is no system.
    const std::string lookalike = Blank(dir / "lookalike.img", "48M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", lookalike}), 0);
    {
        tavtest::NtfsMount mount(lookalike, dir / "mnt");
        ASSERT_TRUE(mount.ok());
        std::filesystem::create_directories(mount.path() + "/Windows");
        tavtest::WriteFile(mount.path() + "/Windows/System32", "not a directory");
    }
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, dir / "system.tvb"}, &out), 0) << out;
    // Byte 1 of the header is 1 for the volume with the system directory, and 0 for both the
    // lookalike and the plain data volume.
    EXPECT_EQ(tavtest::ClearBytesOf(dir / "system.tvb")[1], 1);
    ASSERT_EQ(Tavolin({"backup", lookalike, dir / "lookalike.tvb"}, &out), 0) << out;
    EXPECT_EQ(tavtest::ClearBytesOf(dir / "lookalike.tvb")[1], 0);
    ASSERT_EQ(Tavolin({"backup", source, dir / "data.tvb"}, &out), 0) << out;
    EXPECT_EQ(tavtest::ClearBytesOf(dir / "data.tvb")[1], 0);
}

}  // namespace
