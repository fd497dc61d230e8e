// The rescue media's build steps and codes: a missing kit, a path that
// cannot be used, a failing step and a stop between steps, each leaving no
// work folder and no ISO behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "ops/make_media.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

class Recorder : public tav::ops::MediaProgress {
public:
    std::vector<int> codes;
    std::string text;
    int stopAfter = -1;  // the code after which a stop is asked for
    void Code(int code) override { codes.push_back(code); }
    void Text(const std::string& t) override { text = t; }
    bool StopWanted() override { return stopAfter >= 0 && !codes.empty() && codes.back() >= stopAfter; }
};

class MakeMediaTest : public ::testing::Test {
protected:
    // A folder of tools: links to the real ones named, nothing else.
    std::string Tools(const std::vector<std::string>& names) {
        const std::string bin = dir / "bin";
        fs::create_directories(bin);
        for (const std::string& n : names)
            for (const char* d : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
                if (fs::exists(std::string(d) + n)) {
                    fs::create_symlink(std::string(d) + n, bin + "/" + n);
                    break;
                }
        return bin;
    }
    bool KitInstalled() {
        return tav::media::FindMediaKit({}).Complete();
    }
    tavtest::TempDir dir;
};

TEST_F(MakeMediaTest, AMissingKitNamesItsPackagesAndWritesNothing) {
    tav::ops::MediaRequest r;
    r.output = dir / "out/rescue.iso";
    r.places.bootDir = dir / "boot";
    r.places.busybox = dir / "busybox";
    r.places.grubBios = dir / "grub/i386-pc";
    r.places.shim = dir / "shim/shimx64.efi.signed";
    r.places.signedGrub = dir / "grub/grubx64.efi.signed";
    r.places.toolPath = {dir / "empty"};
    Recorder progress;
    EXPECT_EQ(tav::ops::MakeRescueMedia(r, progress), tav::ops::kMediaNoKit);
    EXPECT_EQ(progress.codes, (std::vector<int>{0, 201}));
    EXPECT_EQ(progress.text,
              "linux-image-amd64 busybox-static grub-common grub-pc-bin shim-signed grub-efi-amd64-signed xorriso mtools "
              "dosfstools");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(MakeMediaTest, AnUnusablePathIsRefusedBeforeAnyStep) {
    if (!KitInstalled()) GTEST_SKIP() << "the media kit is not installed";
    tavtest::WriteFile(dir / "file", "x");
    for (const std::string& output : {dir / "file/rescue.iso", dir.path()}) {
        tav::ops::MediaRequest r;
        r.output = output;
        Recorder progress;
        EXPECT_EQ(tav::ops::MakeRescueMedia(r, progress), tav::ops::kMediaBadPath) << output;
        EXPECT_EQ(progress.codes, (std::vector<int>{0, 2, 202})) << output;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

TEST_F(MakeMediaTest, AFailingStepOrAStopCleansUp) {
    if (!KitInstalled()) GTEST_SKIP() << "the media kit is not installed";
    // The tools step fails: mkntfs is not among the tools it may use.
    tav::ops::MediaRequest r;
    r.output = dir / "media/rescue.iso";
    r.workFolder = dir / "work";
    r.programDir = fs::path(TAVOLIN_BINARY).parent_path().string();
    r.places.toolPath = {Tools({"grub-mkrescue", "xorriso", "mcopy", "mmd", "mkfs.fat"})};
    Recorder failing;
    EXPECT_EQ(tav::ops::MakeRescueMedia(r, failing), tav::ops::kMediaStepFailed);
    EXPECT_EQ(failing.codes, (std::vector<int>{0, 2, 4, 6, 16, 203}));
    EXPECT_NE(failing.text.find("mkntfs"), std::string::npos) << failing.text;
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_FALSE(fs::exists(r.output));

    // Stopped after the programs are in: the rest does not run.
    r.places.toolPath.clear();
    Recorder stopped;
    stopped.stopAfter = 16;
    EXPECT_EQ(tav::ops::MakeRescueMedia(r, stopped), tav::ops::kMediaStepFailed);
    EXPECT_EQ(stopped.codes, (std::vector<int>{0, 2, 4, 6, 16, 203}));
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_FALSE(fs::exists(r.output));
}

// Tavolin's own programs as an installed tree holds them (the helper in
// libexec/tavolin beside bin) and as the build tree does (the helper
// beside the programs); a missing one is named by its package.
TEST_F(MakeMediaTest, TheCheckFindsTheProgramsInstalledOrBuilt) {
    struct Layout {
        const char* name;
        std::vector<std::string> files;  // under dir, made executable
        std::string helper;              // where tavolin-fve is to be found
        std::vector<std::string> missing;
    };
    const std::vector<Layout> layouts = {
        {"installed", {"usr/bin/tavolin", "usr/bin/tavolin-gui", "usr/libexec/tavolin/tavolin-fve"},
         "usr/libexec/tavolin/tavolin-fve", {}},
        {"built", {"usr/bin/tavolin", "usr/bin/tavolin-gui", "usr/bin/tavolin-fve", "usr/libexec/tavolin/tavolin-fve"},
         "usr/bin/tavolin-fve", {}},
        {"without the window", {"usr/bin/tavolin", "usr/libexec/tavolin/tavolin-fve"}, "usr/libexec/tavolin/tavolin-fve",
         {"tavolin-gui"}},
        {"without the helper", {"usr/bin/tavolin", "usr/bin/tavolin-gui"}, "", {"tavolin"}},
    };
    for (const Layout& layout : layouts) {
        const fs::path root = dir / layout.name;
        for (const std::string& file : layout.files) {
            fs::create_directories((root / file).parent_path());
            tavtest::WriteFile(root / file, "#!/bin/sh\n");
            fs::permissions(root / file, fs::perms::owner_all);
        }
        tav::ops::MediaRequest r;
        r.programDir = (root / "usr/bin").string();
        std::vector<std::string> missing;
        const std::vector<tav::ops::MediaPart> parts = tav::ops::MediaParts(r, &missing);
        auto found = [&parts](const std::string& what) {
            for (const tav::ops::MediaPart& p : parts)
                if (p.what == what) return p.path;
            return std::string("(not listed)");
        };
        EXPECT_EQ(found("tavolin"), (root / "usr/bin/tavolin").string()) << layout.name;
        EXPECT_EQ(found("tavolin-fve"), layout.helper.empty() ? "" : (root / layout.helper).string()) << layout.name;
        for (const char* package : {"tavolin", "tavolin-gui"}) {
            const bool named = std::find(missing.begin(), missing.end(), package) != missing.end();
            const bool wanted =
                std::find(layout.missing.begin(), layout.missing.end(), package) != layout.missing.end();
            EXPECT_EQ(named, wanted) << layout.name << ": " << package;
        }
    }
}

}  // namespace
