// Directories looked up in a volume's file name indexes, read straight from
// the volume, on a volume made by mkntfs and filled through ntfs-3g: every
// answer must be the one ntfs-3g's own lister gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ntfs/directory_lookup.h"
#include "ntfs/hibernation.h"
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

// A root directory crowded enough that its record overflows: ntfs-3g moves
// its index root, its index allocation (split into extents) and its bitmap
// into extension records its attribute list names. Its names are still
// found, at the records ntfs-3g's lister gives, the path below it walked,
// and the hiberfil.sys it holds read.
TEST(DirectoryLookup, ARootWhoseIndexLiesInExtensionRecordsIsStillRead) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for the ntfs-3g mount";
    tavtest::TempDir dir;
    const std::string volume = dir / "volume.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "64M", volume}), 0);
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", volume}), 0);
    {
        tavtest::NtfsMount m(volume, dir / "fill");
        ASSERT_TRUE(m.ok());
        // Streams of the root fill its record; then names by the thousand,
        // with file data between them so that the index's clusters scatter.
        const std::string script =
            "for i in 1 2 3 4 5 6 7 8; do setfattr -n user.stream$i -v "
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx \"$1\" || exit 1; done\n"
            "mkdir -p \"$1/Windows/System32\" \"$1/data\" || exit 1\n"
            "i=0; while [ $i -lt 3000 ]; do i=$((i + 1)); : > \"$1/file-with-a-longish-name-$i\" || exit 1\n"
            "  [ $((i % 20)) = 0 ] && head -c 4096 /dev/zero > \"$1/data/$i\"; done\n"
            "{ printf HIBR; head -c 8188 /dev/zero; } > \"$1/hiberfil.sys\"\n";
        ASSERT_EQ(tavtest::Run({"sh", "-c", script, "fill", m.path()}), 0);
    }
    // Where ntfs-3g's own dumper says the root's index attributes lie.
    std::string info;
    ASSERT_EQ(tavtest::Run({"ntfsinfo", "--force", "--inode", "5", volume}, &info), 0);
    std::map<std::string, std::set<std::string>> records;
    for (const std::string& line : tavtest::SplitLines(info)) {
        const std::size_t at = line.find("from mft record ");
        if (line.rfind("Dumping attribute ", 0) != 0 || at == std::string::npos) continue;
        const std::string type = line.substr(18, line.find(' ', 18) - 18);
        records[type].insert(line.substr(at + 16, line.find(' ', at + 16) - at - 16));
    }
    ASSERT_TRUE(records["$ATTRIBUTE_LIST"].count("5")) << info;
    EXPECT_FALSE(records["$INDEX_ROOT"].count("5")) << info;
    EXPECT_GE(records["$INDEX_ALLOCATION"].size(), 2u) << info;

    tav::NtfsVolume v;
    ASSERT_EQ(v.device.InitDiskPath(volume, true), 0u);
    ASSERT_EQ(tav::LoadMftRecordZero(v), tav::NtfsStatus::kOk);
    EXPECT_TRUE(tav::IsHibernated(v));
    EXPECT_TRUE(tav::HasDirectoryPath(v, "Windows/System32"));
    std::string listed;
    ASSERT_EQ(tavtest::Run({"ntfsls", "--force", "--inode", "--path", "/", volume}, &listed), 0);
    int checked = 0;
    for (const std::string& line : tavtest::SplitLines(listed)) {
        std::istringstream fields(line);
        std::uint64_t inode = 0;
        std::string name;
        if (!(fields >> inode >> name) || (name.find("file-with") == 0 && std::stoi(name.substr(25)) % 97 != 0)) continue;
        EXPECT_EQ(tav::FindInDirectory(v, tav::kRootDirectoryRecord, name), inode) << name;
        ++checked;
    }
    EXPECT_GT(checked, 30) << listed;
}

}  // namespace
