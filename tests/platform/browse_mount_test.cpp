// A volume given as bytes and shown in a folder: what ntfs-3g finds there is
// what it finds mounting the same bytes itself; folders that are not empty,
// links, or not ours are refused; a source that cannot be read leaves
// nothing mounted; taking it away leaves no server or private folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/browse_mount.h"
#include "support/manifest.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tav::platform::MountBrowsedVolume;
using tav::platform::ServedBytes;
using tav::platform::UnmountBrowsedVolume;

// Serves the file at `path`, read by a descriptor of the server's own.
tav::platform::ServedBytesMaker FileBytes(const std::string& path) {
    return [path](ServedBytes* bytes, std::string* error) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            *error = "cannot open " + path;
            return false;
        }
        bytes->size = static_cast<std::uint64_t>(st.st_size);
        bytes->read = [fd](std::uint64_t offset, void* buffer, std::size_t length, std::string*) {
            return ::pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
        };
        return true;
    };
}

std::vector<std::string> BrowseServers() {
    std::vector<std::string> out;
    if (fs::exists("/run/tavolin"))
        for (const auto& e : fs::directory_iterator("/run/tavolin"))
            if (e.path().filename().string().rfind("browse-", 0) == 0) out.push_back(e.path());
    return out;
}

class BrowseMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE mounts";
        fixture = &tavtest::GetNtfsFixture(4096);
        ASSERT_FALSE(fixture->image.empty());
        before = BrowseServers();
    }
    void TearDown() override {
        if (tavtest::IsRoot()) {
            EXPECT_EQ(BrowseServers(), before) << "a private serving folder was left behind";
        }
    }
    const tavtest::NtfsFixture* fixture = nullptr;
    std::vector<std::string> before;
    tavtest::TempDir dir;
};

TEST_F(BrowseMountTest, ShowsWhatNtfs3gShowsOfTheSameBytes) {
    const std::string shown = dir / "shown", direct = dir / "direct";
    fs::create_directories(shown);
    fs::create_directories(direct);
    std::string error;
    ASSERT_TRUE(MountBrowsedVolume(shown, FileBytes(fixture->image), &error)) << error;
    {
        tavtest::NtfsMount reference(fixture->image, direct, true);
        ASSERT_TRUE(reference.ok());
        const tavtest::Manifest expected = tavtest::ReadManifest(direct);
        EXPECT_GT(expected.size(), 3u);
        EXPECT_EQ(tavtest::FirstDifference(expected, tavtest::ReadManifest(shown)), "");
    }
    // Read-only: nothing can be made in it.
    errno = 0;
    EXPECT_LT(::open((shown + "/new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_TRUE(UnmountBrowsedVolume(shown, false, &error)) << error;
    EXPECT_TRUE(fs::is_empty(shown));
}

// Taken away by a plain umount of the folder instead of ours: the server
// ends by itself once ntfs-3g lets go of the volume, and its folder goes.
TEST_F(BrowseMountTest, APlainUnmountOfTheFolderEndsItsServer) {
    const std::string shown = dir / "shown";
    fs::create_directories(shown);
    std::string error;
    ASSERT_TRUE(MountBrowsedVolume(shown, FileBytes(fixture->image), &error)) << error;
    ASSERT_EQ(BrowseServers().size(), before.size() + 1);
    ASSERT_EQ(tavtest::Run({"umount", shown}), 0);
    for (int i = 0; i < 600 && BrowseServers() != before; ++i) ::usleep(100000);
    EXPECT_EQ(BrowseServers(), before);
    std::string mounts;
    tavtest::Run({"findmnt", "--noheadings", "--types", "fuse.tavolin"}, &mounts);
    EXPECT_EQ(mounts, "");
}

TEST_F(BrowseMountTest, RefusesFoldersItCannotUseAndLeavesNothingMounted) {
    const std::string full = dir / "full", target = dir / "target", link = dir / "link", file = dir / "file";
    fs::create_directories(full);
    tavtest::WriteFile(full + "/kept", "kept");
    fs::create_directories(target);
    fs::create_directory_symlink(target, link);
    tavtest::WriteFile(file, "a file");
    struct Case {
        std::string folder;
        std::string says;
    } cases[] = {{full, "not empty"}, {link, "not a folder"}, {file, "not a folder"}, {dir / "absent", "not a folder"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(MountBrowsedVolume(c.folder, FileBytes(fixture->image), &error)) << c.folder;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(tavtest::ReadFile(full + "/kept"), "kept");
    EXPECT_TRUE(fs::is_empty(target));

    // Bytes that cannot be read, or that hold no volume: refused, nothing stays.
    const std::string noise = dir / "noise";
    tavtest::WriteFile(noise, std::string(1 << 20, 'x'));
    const tav::platform::ServedBytesMaker failing = [](ServedBytes*, std::string* e) {
        *e = "the image is damaged";
        return false;
    };
    std::string error;
    EXPECT_FALSE(MountBrowsedVolume(target, failing, &error));
    EXPECT_EQ(error, "the image is damaged");
    EXPECT_FALSE(MountBrowsedVolume(target, FileBytes(noise), &error));
    EXPECT_NE(error.find("ntfs-3g"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));

    // A folder that is not one of ours is never unmounted.
    tavtest::NtfsMount other(fixture->image, target, true);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(UnmountBrowsedVolume(target, true, &error));
    EXPECT_NE(error.find("not an image shown by this program"), std::string::npos) << error;
    EXPECT_FALSE(fs::is_empty(target));
}

}  // namespace
