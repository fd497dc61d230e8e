// Where the data goes: however the paths are named, a copy, backup or
// restore never writes storage that its source lies on, nor storage that is
// mounted or held, nor an image over anything but a regular file; a refusal
// leaves every byte where it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "ops/backup_operation.h"
#include "platform/storage.h"
#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Hash;
using tavtest::Tavolin;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A loop device over a file, possibly over part of it.
class Loop {
public:
    explicit Loop(const std::string& file, std::uint64_t offset = 0) {
        std::string out;
        if (tavtest::Run({"losetup", "--find", "--show", "--offset", std::to_string(offset), file}, &out) == 0)
            path_ = Trimmed(out);
    }
    ~Loop() {
        if (!path_.empty()) tavtest::Run({"losetup", "-d", path_});
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class SafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        // A disk with two partitions, the first holding an NTFS volume with
        // a few files, and a separate NTFS image file.
        disk = dir / "disk.img";
        tavtest::Run({"truncate", "-s", "96M", disk});
        ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,40M,7\\n,,7\\n' | sfdisk -q \"$1\"", "table", disk}), 0);
        loop = std::make_unique<tavtest::LoopDisk>(disk, 2);
        ASSERT_TRUE(loop->ok());
        image = dir / "volume.img";
        tavtest::Run({"truncate", "-s", "40M", image});
        for (const std::string& v : {loop->Part(1), image}) {
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", v}), 0);
            tavtest::NtfsMount m(v, dir / "fill");
            ASSERT_TRUE(m.ok());
            ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 3000000 /dev/urandom > \"$1/a.bin\"; echo hi > \"$1/b.txt\"", "f",
                                    m.path()}),
                      0);
        }
    }
    // Runs tavolin, expecting a refusal that names `because`, and checks
    // that no file involved changed.
    void ExpectRefused(const std::vector<std::string>& args, const std::string& because) {
        std::map<std::string, std::string> before;
        for (const std::string& f : {disk, image}) before[f] = Hash(f);
        std::string out;
        EXPECT_EQ(Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find(because), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        for (const auto& [f, h] : before) EXPECT_EQ(Hash(f), h) << f << " changed: " << out;
    }
    tavtest::TempDir dir;
    std::string disk, image;
    std::unique_ptr<tavtest::LoopDisk> loop;
};

TEST_F(SafetyTest, StorageSharedWithTheSourceIsRefusedWhateverItsName) {
    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    Loop ofImage(image), again(image), overFirst(disk, 1u << 20), ofBackup(tvb);
    ASSERT_FALSE(ofImage.path().empty());
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"the whole disk that holds the source", {"copy", loop->Part(1), loop->path()}},
        {"a loop device of the source file", {"copy", image, ofImage.path()}},
        {"the file behind the source's loop device", {"copy", ofImage.path(), image}},
        {"another loop device of the same file", {"copy", ofImage.path(), again.path()}},
        {"a loop device over the source partition's range", {"copy", loop->Part(1), overFirst.path()}},
        {"restoring onto the loop device of the image", {"restore", tvb, ofBackup.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.args, "shares storage");
    }
    // Two partitions of one disk share nothing: that copy goes ahead.
    EXPECT_EQ(Tavolin({"copy", "--no-check", loop->Part(1), loop->Part(2)}, &out), 0) << out;
}

TEST_F(SafetyTest, AMountedOrHeldDestinationIsRefusedBeforeFormatting) {
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop->Part(2)}), 0);
    {
        tavtest::NtfsMount mounted(loop->Part(2), dir / "m2");
        ASSERT_TRUE(mounted.ok());
        ExpectRefused({"copy", image, loop->path()}, "is mounted at");  // the disk of a mounted partition
        Loop overSecond(disk, 41u << 20);
        ExpectRefused({"copy", image, overSecond.path()}, "is mounted at");  // the same bytes under another name
    }
    {
        tavtest::NtfsMount mountedFile(image, dir / "mi");
        ASSERT_TRUE(mountedFile.ok());
        Loop ofImage(image);
        ExpectRefused({"copy", loop->Part(1), ofImage.path()}, "is mounted at");  // written through a loop device
    }
    // Another program holds the partition exclusively.
    const int fd = ::open(loop->Part(2).c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(fd, 0);
    ExpectRefused({"copy", image, loop->Part(2)}, "held by another program");
    ::close(fd);
    // Another Tavolin run holds the destination (as a second run started
    // while the first formats finds it), or reads it.
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    for (const bool exclusive : {true, false}) {
        tav::platform::StorageMap map;
        std::string error;
        ASSERT_TRUE(tav::platform::MapStorage(target, &map, &error)) << error;
        auto hold = tav::platform::StorageHold::Take(map, exclusive, &error);
        ASSERT_NE(hold, nullptr) << error;
        const std::string before = Hash(target);
        std::string out;
        EXPECT_EQ(Tavolin({"copy", image, target}, &out), 1) << out;
        EXPECT_NE(out.find("in use by another Tavolin run"), std::string::npos) << out;
        EXPECT_EQ(Hash(target), before);
    }
    std::string out;
    EXPECT_EQ(Tavolin({"copy", "--no-check", image, target}, &out), 0) << out;
}

TEST_F(SafetyTest, AnImageGoesOnlyIntoARegularFileAndReplacesOneOnlyWhenAskedAndComplete) {
    Loop spare(dir / "spare.img");
    ExpectRefused({"backup", image, loop->path()}, "not a regular file");
    ExpectRefused({"backup", image, "/dev/null"}, "not a regular file");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    const std::string first = Hash(tvb);
    EXPECT_EQ(Tavolin({"backup", loop->Part(1), tvb}, &out), 1) << out;
    EXPECT_NE(out.find("--overwrite"), std::string::npos) << out;
    EXPECT_EQ(Hash(tvb), first);

    // A replacement stopped as its transfer starts leaves the old image.
    struct StopAtTransfer : tav::ops::Observer {
        bool stop = false;
        void StepStarted(const std::string& step, const std::string&) override { stop = stop || step == "transfer"; }
        bool StopWanted() override { return stop; }
    } stopper;
    auto op = tav::ops::MakeBackup({loop->Part(1), tvb, true});
    const tav::ops::OperationResult stopped = op->Run(stopper);
    EXPECT_EQ(stopped.outcome, tav::ops::Outcome::kStopped) << stopped.text;
    EXPECT_EQ(Hash(tvb), first);
    ASSERT_EQ(Tavolin({"backup", "--overwrite", loop->Part(1), tvb}, &out), 0) << out;
    EXPECT_NE(Hash(tvb), first);
    // Nothing but the image is left in its folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << e.path();
}

}  // namespace
