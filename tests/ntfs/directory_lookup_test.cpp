// Directories looked up in a volume's file name indexes, read straight from
// the volume, on a volume made by mkntfs and filled through ntfs-3g: every
// answer must be the one ntfs-3g's own lister gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ntfs/directory_lookup.h"
#include "ntfs/ntfs_volume.h"
#include "platform/volume_files.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

TEST(DirectoryLookup, AgreesWithTheVolumesOwnListerOnEveryKindOfName) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for the ntfs-3g mount";
    tavtest::TempDir dir;
    const std::string volume = dir / "volume.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "48M", volume}), 0);
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", volume}), 0);
    {
        tavtest::NtfsMount m(volume, dir / "fill");
        ASSERT_TRUE(m.ok());
        const std::string root = m.path();
        fs::create_directories(root + "/Windows/System32/config");
        fs::create_directories(root + "/Linked/Target");
        fs::create_symlink("Target", root + "/Linked/System32");  // a link where a directory is sought
        fs::create_directories(root + "/Filed");
        tavtest::WriteFile(root + "/Filed/System32", "a file, not a directory\n");
        // Enough names that the folder's index needs blocks of its own.
        fs::create_directories(root + "/Crowded");
        for (int i = 0; i < 400; ++i) tavtest::WriteFile(root + "/Crowded/entry-with-a-long-name-" + std::to_string(i), "x");
        fs::create_directories(root + "/Crowded/zz-Last/System32");
        fs::create_directories(root + "/Crowded/AA-first");
    }
    struct Case {
        const char* path;
        bool holds;
    } cases[] = {
        {"Windows/System32", true},
        {"windows/SYSTEM32", true},  // names compare without regard to case
        {"Windows/System32/config", true},
        {"Windows", true},
        {"Windows/System", false},
        {"Windows/System32x", false},
        {"Linked/System32", false},  // a link is no directory
        {"Linked/Target", true},
        {"Filed/System32", false},   // nor is a file
        {"Crowded/zz-Last/System32", true},
        {"Crowded/AA-first", true},
        {"Crowded/entry-with-a-long-name-7", false},
        {"Missing/System32", false},
    };
    tav::NtfsVolume v;
    ASSERT_EQ(v.device.InitDiskPath(volume, true), 0u);
    ASSERT_EQ(tav::LoadMftRecordZero(v), tav::NtfsStatus::kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tav::platform::VolumeHasDirectory(volume, c.path), c.holds) << "the lister";
        EXPECT_EQ(tav::HasDirectoryPath(v, c.path), c.holds);
    }
    // A name found is the record the lister's inode number gives.
    std::string listed;
    ASSERT_EQ(tavtest::Run({"ntfsls", "--force", "--inode", "--path", "/Crowded", volume}, &listed), 0);
    const std::size_t at = listed.find(" zz-Last");
    ASSERT_NE(at, std::string::npos) << listed;
    const std::size_t line = listed.rfind('\n', at) + 1;
    EXPECT_EQ(tav::FindInDirectory(v, tav::FindInDirectory(v, tav::kRootDirectoryRecord, "crowded"), "ZZ-LAST"),
              std::stoull(listed.substr(line, at - line)));
}

}  // namespace
