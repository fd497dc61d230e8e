// A volume Windows left hibernated (Fast Startup): its root directory's
// hiberfil.sys begins with "hibr" in any case. Volumes made by mkntfs and
// filled through ntfs-3g; every command sees the same answer, copy and
// backup refuse such a source before writing anything unless --force, and
// the source is never changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Hash;
using tavtest::Tavolin;

struct Layout {
    std::optional<std::string> hiberfil;  // the root's hiberfil.sys, when there is one
    bool crowdedRoot = false;             // enough root entries that the index needs blocks of its own
    bool onlyInSubfolder = false;         // hiberfil.sys lies in a folder, not in the root
};

// Makes an NTFS volume on `device` (a file or partition) with mkntfs and
// fills it through an ntfs-3g mount.
bool MakeVolume(const std::string& device, const std::string& mountPoint, const Layout& layout) {
    if (tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", device}) != 0) return false;
    fs::create_directories(mountPoint);
    tavtest::NtfsMount mount(device, mountPoint);
    if (!mount.ok()) return false;
    tavtest::WriteFile(mountPoint + "/readme.txt", "a file beside it\n");
    if (layout.crowdedRoot)
        for (int i = 0; i < 300; ++i)
            tavtest::WriteFile(mountPoint + "/root-entry-with-a-long-name-" + std::to_string(i) + ".txt", "x");
    if (layout.hiberfil) {
        std::string folder = mountPoint;
        if (layout.onlyInSubfolder) {
            folder += "/Windows";
            fs::create_directories(folder);
        }
        tavtest::WriteFile(folder + "/hiberfil.sys", *layout.hiberfil);
    }
    mount.Unmount();
    return true;
}

std::string Padded(const std::string& head, std::size_t size) {
    std::string bytes = head;
    bytes.resize(size, '\x5A');
    return bytes;
}

class HibernationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
    }
    tavtest::TempDir dir;
};

TEST_F(HibernationTest, EveryCommandTellsAHibernatedVolumeAndLeavesItAsItWas) {
    struct Case {
        const char* what;
        Layout layout;
        bool hibernated;
    };
    const std::size_t kLarge = 1u << 20;  // far past what a record holds: non-resident
    const std::vector<Case> cases = {
        {"hibr, resident", {Padded("hibr", 64)}, true},
        {"HIBR, non-resident", {Padded("HIBR", kLarge)}, true},
        {"HiBr, non-resident, in an index block", {Padded("HiBr", kLarge), true}, true},
        {"hibr, resident, in an index block", {Padded("hibr", 100), true}, true},
        {"wake, non-resident", {Padded("wake", kLarge)}, false},
        {"wake, resident", {Padded("wake", 64)}, false},
        {"zeros, non-resident", {std::string(kLarge, '\0')}, false},
        {"zeros, in an index block", {std::string(kLarge, '\0'), true}, false},
        {"empty", {std::string()}, false},
        {"shorter than its marker", {std::string("hib")}, false},
        {"absent", {std::nullopt}, false},
        {"absent from a crowded root", {std::nullopt, true}, false},
        {"hibr, but in a folder", {Padded("hibr", kLarge), false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = tavtest::Blank(dir / "volume.img", "16M");
        ASSERT_TRUE(MakeVolume(image, dir / "mnt", c.layout));
        const std::string before = Hash(image);
        std::string out;
        EXPECT_EQ(Tavolin({"scan", image}, &out), c.hibernated ? 1 : 0) << out;
        EXPECT_NE(out.find(c.hibernated ? "hibernated:                yes" : "hibernated:                no"),
                  std::string::npos)
            << out;
        EXPECT_EQ(Tavolin({"info", image}, &out), 0) << out;
        EXPECT_NE(out.find(c.hibernated ? "hibernated:           yes" : "hibernated:           no"), std::string::npos)
            << out;
        // A plain volume copies; a hibernated one is refused before its
        // destination is touched, with how to end the hibernation.
        const std::string target = tavtest::Blank(dir / "target.img", "16M");
        const std::string blank = Hash(target);
        // (--no-check: ntfs-3g takes any hiberfil.sys shorter than 4 KiB for a
        // hibernated one and would refuse to check such a copy.)
        EXPECT_EQ(Tavolin({"copy", "--no-check", image, target}, &out), c.hibernated ? 1 : 0) << out;
        if (c.hibernated) {
            EXPECT_EQ(Hash(target), blank);
            for (const char* guidance : {"hibernated", "Restart", "shutdown /s /t 0", "Fast Startup", "--force"})
                EXPECT_NE(out.find(guidance), std::string::npos) << guidance << ": " << out;
            EXPECT_EQ(Tavolin({"backup", image, dir / "image.tvb"}, &out), 1) << out;
            EXPECT_NE(out.find("shutdown /s /t 0"), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(dir / "image.tvb"));
            EXPECT_FALSE(fs::exists(dir / "image.tvb.xxh128"));
        }
        EXPECT_EQ(Hash(image), before) << "the source was changed";
    }
}

TEST_F(HibernationTest, ForceCopiesAndBacksItUpAsItIs) {
    const std::string image = tavtest::Blank(dir / "volume.img", "16M");
    ASSERT_TRUE(MakeVolume(image, dir / "mnt", {Padded("HIBR", 1u << 20)}));
    const std::string before = Hash(image);
    const std::string target = tavtest::Blank(dir / "target.img", "16M");
    std::string out;
    // The checker refuses to look at a hibernated copy: the check is
    // skipped, saying why, and the copy stays hibernated as its source.
    EXPECT_EQ(Tavolin({"copy", "--force", image, target}, &out), 0) << out;
    EXPECT_NE(out.find("check of " + target + " was skipped"), std::string::npos) << out;
    EXPECT_EQ(Tavolin({"scan", target}, &out), 1) << out;
    EXPECT_NE(out.find("hibernated:                yes"), std::string::npos) << out;
    EXPECT_NE(tavtest::RunMerged({"ntfsfix", target}, &out), 0) << out;
    EXPECT_NE(out.find("hibernated"), std::string::npos) << "ntfs-3g sees the copy hibernated too: " << out;

    EXPECT_EQ(Tavolin({"backup", "--force", image, dir / "image.tvb"}, &out), 0) << out;
    EXPECT_EQ(Tavolin({"probe", dir / "image.tvb"}, &out), 0) << out;
    const std::string restored = tavtest::Blank(dir / "restored.img", "16M");
    EXPECT_EQ(Tavolin({"restore", "--no-check", dir / "image.tvb", restored}, &out), 0) << out;
    EXPECT_EQ(Tavolin({"scan", restored}, &out), 1) << out;
    EXPECT_NE(out.find("hibernated:                yes"), std::string::npos) << out;
    EXPECT_EQ(Hash(image), before) << "the source was changed";
}

TEST_F(HibernationTest, TheListMarksAHibernatedPartition) {
    const std::string image = dir / "disk.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "40M", image}), 0);
    tavtest::WriteFile(dir / "table.sfdisk", "label: dos\n,16M,7\n,,7\n");
    ASSERT_EQ(tavtest::Run({"bash", "-c", "sfdisk -q '" + image + "' < '" + (dir / "table.sfdisk") + "'"}), 0);
    tavtest::LoopDisk disk(image, 2);
    ASSERT_TRUE(disk.ok());
    ASSERT_TRUE(MakeVolume(disk.Part(1), dir / "mnt", {Padded("hibr", 1u << 20)}));
    ASSERT_TRUE(MakeVolume(disk.Part(2), dir / "mnt", {Padded("wake", 1u << 20)}));
    std::string out;
    ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list", "--json"}, &out), 0) << out;
    int seen = 0;
    for (const nlohmann::json& v : nlohmann::json::parse(out)) {
        for (int part : {1, 2}) {
            if (v["devicePath"] != disk.Part(part)) continue;
            EXPECT_EQ(v["hibernated"], part == 1 ? 1 : 0) << v.dump();
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2) << out;
    ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list"}, &out), 0) << out;
    for (const std::string& line : tavtest::SplitLines(out)) {
        if (line.find(disk.Part(1) + " ") != std::string::npos) {
            EXPECT_NE(line.find("hibernated"), std::string::npos) << line;
        }
        if (line.find(disk.Part(2) + " ") != std::string::npos) {
            EXPECT_EQ(line.find("hibernated"), std::string::npos) << line;
        }
    }
}

}  // namespace
