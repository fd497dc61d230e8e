// A volume given as bytes and shown in a folder: what ntfs-3g finds there is
// what it finds mounting the same bytes itself; folders that are not empty,
// links, or that another user could replace are refused before anything is
// served; the volume lands on the folder judged even when its name is made
// a link meanwhile; only mounts of ours are taken away, never through a
// link; a source that cannot be read leaves nothing mounted; taking it
// away leaves no server or private folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/browse_mount.h"
#include "support/manifest.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tav::platform::BrowseViewers;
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

// Root's alone, as `tavolin mount` run by root shows it.
const BrowseViewers kRootOnly{};

// Whether `path` is the root of a mount (its device differs from its parent's).
bool MountRoot(const std::string& path) {
    struct stat here {}, up {};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &up) == 0 && here.st_dev != up.st_dev;
}

// Reads `path` as user 65534 (nobody); true when it could.
bool NobodyReads(const std::string& path) {
    return tavtest::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "head", "-c1", path}) == 0;
}

std::vector<std::string> BrowseServers() {
    std::vector<std::string> out;
    if (fs::exists("/run/tavolin"))
        for (const auto& e : fs::directory_iterator("/run/tavolin"))
            if (e.path().filename().string().rfind("browse-", 0) == 0 ||
                e.path().filename().string().rfind("stage-", 0) == 0)
                out.push_back(e.path());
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
    ASSERT_TRUE(MountBrowsedVolume(shown, FileBytes(fixture->image), kRootOnly, &error)) << error;
    // The served bytes are root's alone.
    ASSERT_EQ(BrowseServers().size(), before.size() + 1);
    for (const std::string& server : BrowseServers())
        if (std::find(before.begin(), before.end(), server) == before.end()) {
            EXPECT_EQ(tavtest::Run({"head", "-c1", server + "/volume"}, nullptr), 0);
            EXPECT_FALSE(NobodyReads(server + "/volume"));
        }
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
    ASSERT_TRUE(MountBrowsedVolume(shown, FileBytes(fixture->image), kRootOnly, &error)) << error;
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
    // Folders above that another user could change: one anybody may write,
    // one of another user's, and a sticky one anybody may write whose entry
    // is another user's.
    const std::string open = dir / "open", theirs = dir / "theirs", sticky = dir / "sticky";
    for (const std::string& f : {open + "/shown", theirs + "/shown", sticky + "/theirs"}) fs::create_directories(f);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::chown((sticky + "/theirs").c_str(), 65534, 65534), 0);
    // The server is never started for a folder refused: it would leave this.
    const std::string served = dir / "served";
    const tav::platform::ServedBytesMaker maker = [&](ServedBytes* bytes, std::string* e) {
        tavtest::WriteFile(served, "served");
        return FileBytes(fixture->image)(bytes, e);
    };
    struct Case {
        std::string folder;
        std::string says;
    } cases[] = {{full, "not empty"},
                 {link, "is a link"},
                 {file, "not a folder"},
                 {dir / "absent", "not a folder"},
                 {open + "/shown", open + " can be written by other users"},
                 {theirs + "/shown", theirs + " belongs to another user (65534)"},
                 {sticky + "/theirs", sticky + "/theirs belongs to another user (65534)"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(MountBrowsedVolume(c.folder, maker, kRootOnly, &error)) << c.folder;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(MountRoot(c.folder)) << c.folder;
    }
    EXPECT_FALSE(fs::exists(served)) << "the volume was served for a folder refused";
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
    EXPECT_FALSE(MountBrowsedVolume(target, failing, kRootOnly, &error));
    EXPECT_EQ(error, "the image is damaged");
    EXPECT_FALSE(MountBrowsedVolume(target, FileBytes(noise), kRootOnly, &error));
    EXPECT_NE(error.find("ntfs-3g"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));

    // A folder that is not one of ours is never unmounted, named as it is
    // or through a link.
    tavtest::NtfsMount other(fixture->image, target, true);
    ASSERT_TRUE(other.ok());
    for (const std::string& named : {target, link}) {
        EXPECT_FALSE(UnmountBrowsedVolume(named, true, &error)) << named;
        EXPECT_NE(error.find("not an image shown by this program"), std::string::npos) << error;
        EXPECT_FALSE(fs::is_empty(target));
    }
}

// The folder's name made a link to another folder after it was judged and
// before the volume is mounted (the server starts in between): the volume
// lands on the folder judged, and the link's target stays as it was. The
// link is then no way to take the mount away.
TEST_F(BrowseMountTest, MountsOnTheFolderJudgedWhateverItsNameLeadsToLater) {
    const std::string shown = dir / "shown", moved = dir / "moved", victim = dir / "victim";
    fs::create_directories(shown);
    fs::create_directories(victim);
    tavtest::WriteFile(victim + "/kept", "kept");
    struct stat judged {};
    ASSERT_EQ(::stat(shown.c_str(), &judged), 0);
    const tav::platform::ServedBytesMaker swapping = [&](ServedBytes* bytes, std::string* e) {
        if (::rename(shown.c_str(), moved.c_str()) != 0 || ::symlink(victim.c_str(), shown.c_str()) != 0) {
            *e = "the swap failed";
            return false;
        }
        return FileBytes(fixture->image)(bytes, e);
    };
    std::string error;
    ASSERT_TRUE(MountBrowsedVolume(shown, swapping, kRootOnly, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(shown));
    EXPECT_FALSE(MountRoot(victim));
    EXPECT_EQ(tavtest::ReadFile(victim + "/kept"), "kept");
    // On the folder judged, now named `moved`: the mount covers that inode.
    ASSERT_TRUE(MountRoot(moved));
    struct stat under {};
    ASSERT_EQ(::stat((moved + "/..").c_str(), &under), 0);
    EXPECT_EQ(under.st_dev, judged.st_dev);
    std::string listed;
    tavtest::Run({"findmnt", "--noheadings", "--output", "TARGET", "--mountpoint", moved}, &listed);
    EXPECT_EQ(listed, moved + "\n");
    EXPECT_FALSE(fs::is_empty(moved));

    // Neither that link nor one to the mount itself takes it away.
    const std::string alias = dir / "alias";
    fs::create_directory_symlink(moved, alias);
    for (const std::string& named : {shown, alias}) {
        EXPECT_FALSE(UnmountBrowsedVolume(named, false, &error)) << named;
        EXPECT_TRUE(MountRoot(moved));
    }
    EXPECT_TRUE(UnmountBrowsedVolume(moved, false, &error)) << error;
    EXPECT_FALSE(MountRoot(moved));
    struct stat after {};
    ASSERT_EQ(::stat(moved.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, judged.st_ino);
    EXPECT_TRUE(fs::is_empty(moved));
}

}  // namespace
