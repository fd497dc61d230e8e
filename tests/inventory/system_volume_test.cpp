// The running system's volume is the one its root file system is mounted
// from, found in a mount table given here (never this machine's disks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "inventory/volume_list.h"
#include "support/cli.h"
#include "support/system.h"

namespace {

// Gives a device's major and minor numbers as "major:minor", the form of a mount table line's
// third field, so the tables below name the loop devices by number; "?" is returned when stat
// fails, and no line will match it.
std::string Numbers(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return "?";
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

TEST(SystemVolume, TheVolumeUnderTheRootIsMarkedFromTheMountTable) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
    tavtest::TempDir dir;
    tavtest::LoopDevice first(tavtest::Blank(dir / "a.img", "4M"));
    tavtest::LoopDevice second(tavtest::Blank(dir / "b.img", "4M"));
    ASSERT_TRUE(first.ok() && second.ok());
    const std::string other = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";
    // Each line follows the kernel's mountinfo layout: mount id, parent id, device numbers, root
    // within the file system, mount point, options, a lone dash, type and source. This one, id 25,
    // is the root on the first device.
    const std::string rootOn = "25 1 " + Numbers(first.path()) + " / / rw,relatime shared:1 - ext4 /dev/root rw\n";
    const std::string mntOn = "31 25 " + Numbers(second.path()) + " / /mnt rw - ext4 " + second.path() + " rw\n";
    // Id 40 has parent 25 and the mount point /, so it stacks on top of the root, and the case
    // using it expects the second device to be marked.
    const std::string overRoot = "40 25 " + Numbers(second.path()) + " / / rw - ext4 " + second.path() + " rw\n";
    const std::string inMemory = "1 0 0:2 / / rw - rootfs rootfs rw\n";
    struct Case {
        const char* what;
        std::string table;
        int marked;  // which entry is marked: 0 the first, 1 the second, -1 none
    };
    const std::vector<Case> cases = {
        {"root on the first, the second mounted elsewhere", other + rootOn + mntOn, 0},
        {"the second mounted over the root", other + rootOn + overRoot, 1},
        {"a root in memory", inMemory + mntOn, -1},
        {"no table", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::WriteFile(dir / "mountinfo", c.table);
        std::vector<tav::VolumeEntry> list(3);
        list[0].devicePath = first.path();
        list[1].devicePath = second.path();
        // A path that is no device; every case expects it to stay unmarked.
        list[2].devicePath = dir / "not-a-device";
        tav::MarkSystemVolume(list, dir / "mountinfo");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].systemMark, i == c.marked ? 1 : 0) << i;
    }
}

}  // namespace
