// The room on an image's disk: a backup is refused before it writes only
// when no image of its volume could fit, however well it compresses; one
// whose image fills the disk fails saying so and leaves nothing behind. A
// small tmpfs is the image's disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

// A tmpfs of `size` at `where`, unmounted when this object goes.
class SmallDisk {
public:
    SmallDisk(const std::string& where, const std::string& size) : where_(where) {
        fs::create_directories(where);
        ok_ = tavtest::Run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", where}) == 0;
    }
    ~SmallDisk() {
        if (ok_) tavtest::Run({"umount", where_});
    }
    bool ok() const { return ok_; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(where_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string where_;
    bool ok_ = false;
};

class ImageRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        // Two disks of one NTFS partition each, holding 32 MB of text (which
        // compresses to almost nothing) or of random bytes (which does not).
        for (const char* kind : {"text", "random"}) {
            const std::string image = tavtest::Blank(dir / (std::string(kind) + ".img"), "56M");
            ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,48M,7\\n' | sfdisk -q \"$1\"", "t", image}), 0);
            auto disk = std::make_unique<tavtest::LoopDisk>(image, 1);
            ASSERT_TRUE(disk->ok());
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", disk->Part(1)}), 0);
            tavtest::NtfsMount m(disk->Part(1), dir / "fill");
            ASSERT_TRUE(m.ok());
            const std::string fill = std::string(kind) == "text" ? "yes 'a line of text, over and over' | head -c 32000000"
                                                                 : "head -c 32000000 /dev/urandom";
            ASSERT_EQ(tavtest::Run({"sh", "-c", fill + " > \"$1/data\"", "f", m.path()}), 0);
            m.Unmount();
            (std::string(kind) == "text" ? text : random) = std::move(disk);
        }
    }
    tavtest::TempDir dir;
    std::unique_ptr<tavtest::LoopDisk> text, random;
};

TEST_F(ImageRoomTest, OnlyAnImageThatCannotFitIsRefusedAndAFullDiskLeavesNothing) {
    SmallDisk small(dir / "small", "16M");
    ASSERT_TRUE(small.ok());
    const std::string image = dir / "small/backup.tvb";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;  // "" when it goes through
    } cases[] = {
        {"a compressible volume larger than the disk", {"backup", text->Part(1), image}, ""},
        {"a compressible disk larger than the disk", {"disk", "backup", text->path(), image}, ""},
        {"an incompressible volume", {"backup", random->Part(1), image}, "the image's disk is full"},
        {"an incompressible volume in parts", {"backup", "--split", "4M", random->Part(1), image}, "the image's disk is full"},
        {"an incompressible disk", {"disk", "backup", random->path(), image}, "the image's disk is full"},
        {"a volume stored uncompressed", {"backup", "--no-compress", text->Part(1), image}, "cannot take fewer than"},
        {"a disk stored uncompressed", {"disk", "backup", "--no-compress", text->path(), image}, "cannot take fewer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        const int status = tavtest::Tavolin(c.args, &out);
        if (c.message.empty()) {
            ASSERT_EQ(status, 0) << out;
            EXPECT_EQ(tavtest::Tavolin({"probe", image}, &out), 0) << out;
            // The volume comes back whole from the image, as ntfs-3g reads it.
            if (c.args[0] == "backup") {
                const std::string back = tavtest::Blank(dir / "back.img", "48M");
                ASSERT_EQ(tavtest::Tavolin({"restore", "--no-check", image, back}, &out), 0) << out;
                tavtest::ExpectSameContent(text->Part(1), back, 1);
                fs::remove(back);
            }
            for (const std::string& name : small.Files()) fs::remove(dir / ("small/" + name));
        } else {
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            EXPECT_EQ(out.find("backup finished"), std::string::npos) << out;
        }
        // Nothing is left of a failed image: no part, no checksum file, no
        // unfinished file.
        EXPECT_EQ(small.Files(), std::vector<std::string>{}) << out;
    }
}

}  // namespace
