// The rescue media a system started from, known by the marker its build put
// on it (/.disk/tavolin-rescue-ID, on an ISO9660 or FAT volume of the
// stick, mounted or not) and the ID its boot menu passes: its volumes are
// not listed, its disk is never offered as a destination, and it is
// refused as one. Sticks made by xorriso (as grub-mkrescue makes the
// media), mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inventory/rescue_media.h"
#include "ops/claims.h"
#include "ops/disk_listing.h"
#include "ops/volume_listing.h"
#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0123456789abcdef";
constexpr const char* kOtherId = "fedcba9876543210";

class BootMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
        // Discs as xorriso writes them: with Rock Ridge names (as
        // grub-mkrescue asks for), and with Joliet names alone.
        const std::string tree = dir / "tree";
        fs::create_directories(tree + "/.disk");
        fs::create_directories(tree + "/boot");
        tavtest::WriteFile(tree + "/.disk/tavolin-rescue-" + std::string(kId), "Tavolin rescue media\n");
        tavtest::WriteFile(tree + "/boot/readme", "a file beside the marker\n");
        for (const char* names : {"-r", "-J"}) {
            const std::string iso = dir / (std::string("stick") + names + ".iso");
            ASSERT_EQ(tavtest::Run({"xorriso", "-as", "mkisofs", names, "-V", "TAVOLIN_RESCUE", "-o", iso, tree}), 0);
            discs.push_back(std::make_unique<tavtest::LoopDevice>(iso));
            ASSERT_TRUE(discs.back()->ok());
        }
        // Sticks of a FAT partition holding a marker (this media's, or
        // another build's) and an NTFS partition.
        for (const char* id : {kId, kOtherId}) {
            const std::string image = tavtest::Blank(dir / (std::string(id) + ".img"), "48M");
            ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,16M,c\\n,,7\\n' | sfdisk -q \"$1\"", "t", image}), 0);
            auto disk = std::make_unique<tavtest::LoopDisk>(image, 2);
            ASSERT_TRUE(disk->ok());
            ASSERT_EQ(tavtest::Run({"mkfs.fat", "-n", "STICK", disk->Part(1)}), 0);
            ASSERT_EQ(tavtest::Run({"mmd", "-i", disk->Part(1), "::/.disk"}), 0);
            ASSERT_EQ(tavtest::Run({"mcopy", "-i", disk->Part(1), tree + "/boot/readme",
                                    "::/.disk/tavolin-rescue-" + std::string(id)}),
                      0);
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", disk->Part(2)}), 0);
            (std::string(id) == kId ? stick : other) = std::move(disk);
        }
    }
    void TearDown() override { tav::UseRescueMediaId(""); }

    // What the listings and the claims make of each disk, for media `id`.
    struct Seen {
        bool found = false;        // among the media's disks
        bool offered = false;      // a destination disk (not marked as the system's)
        bool listed = false;       // any of its volumes listed
        std::string refusal;       // ClaimDestination's answer for its second partition, or the disk
    };
    Seen Look(const std::string& disk, const std::string& dest) {
        Seen s;
        const std::vector<std::string> media = tav::RescueMediaDisks(tav::RescueMediaId());
        s.found = std::find(media.begin(), media.end(), disk) != media.end();
        for (const tav::ops::DiskChoice& d : tav::ops::ListWholeDisks())
            if (d.devicePath == disk) s.offered = !d.holdsSystem;
        for (const tav::ops::VolumeEntry& v : tav::ops::ListVolumes())
            s.listed = s.listed || v.devicePath.rfind(disk, 0) == 0;
        tav::ops::Claims claims;
        std::string error;
        if (!tav::ops::ClaimDestination(dest, &claims, &error)) s.refusal = error;
        claims.Release();
        return s;
    }

    tavtest::TempDir dir;
    std::vector<std::unique_ptr<tavtest::LoopDevice>> discs;
    std::unique_ptr<tavtest::LoopDisk> stick, other;
};

TEST_F(BootMediaTest, TheMediaThisSystemStartedFromIsNeverADestination) {
    const std::string refused = "the rescue media this system started from";
    struct Case {
        const char* what;
        std::string id;  // the media the system started from ("" none)
        std::string disk, dest;
        bool media;  // the disk is that media
    } cases[] = {
        {"a disc with Rock Ridge names", kId, discs[0]->path(), discs[0]->path(), true},
        {"a disc with Joliet names", kId, discs[1]->path(), discs[1]->path(), true},
        {"a stick's partition", kId, stick->path(), stick->Part(2), true},
        {"a stick, whole", kId, stick->path(), stick->path(), true},
        {"a stick of another build", kId, other->path(), other->Part(2), false},
        {"the other build's stick, when it is the one", kOtherId, other->path(), other->Part(2), true},
        {"a stick when no rescue system runs", "", stick->path(), stick->Part(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tav::UseRescueMediaId(c.id);
        const Seen s = Look(c.disk, c.dest);
        EXPECT_EQ(s.found, c.media);
        EXPECT_EQ(s.offered, !c.media);
        if (c.media) {
            EXPECT_NE(s.refusal.find(c.dest + " lies on " + c.disk + ", " + refused), std::string::npos) << s.refusal;
            EXPECT_NE(s.refusal.find("nothing was written"), std::string::npos) << s.refusal;
        } else {
            EXPECT_EQ(s.refusal, "");
        }
        // A stick's volumes are listed (as fixed disks are) unless it is the media.
        if (c.disk != discs[0]->path() && c.disk != discs[1]->path()) {
            EXPECT_EQ(s.listed, !c.media);
        }
    }

    // Mounted, a volume is known by the marker under its mount point,
    // whatever its file system (here one read only through the kernel).
    tav::UseRescueMediaId(kId);
    const std::string at = dir / "mounted";
    fs::create_directories(at);
    ASSERT_EQ(tavtest::Run({"mkfs.ext4", "-q", "-F", other->Part(1)}), 0);
    ASSERT_EQ(tavtest::Run({"mount", other->Part(1), at}), 0);
    fs::create_directories(at + "/.disk");
    tavtest::WriteFile(at + "/.disk/tavolin-rescue-" + std::string(kId), "Tavolin rescue media\n");
    const bool mounted = tav::HoldsRescueMarker(other->Part(1), kId);
    tavtest::Run({"umount", at});
    EXPECT_TRUE(mounted);
    EXPECT_FALSE(tav::HoldsRescueMarker(other->Part(1), kId));
}

}  // namespace
