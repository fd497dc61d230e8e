// Browsing images: a default (compressed) backup, whole and in parts, of a test volume and of
// each Windows-made volume, mounted with `tavolin mount`, shows what ntfs-3g
// shows of the source; a first-format image shows its files; a damaged
// block is never shown as other bytes; `tavolin umount` leaves nothing; its
// files are read by the one it is shown for alone unless --all-users.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ops/browse_image.h"
#include "support/cli.h"
#include "support/manifest.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Tavolin;

std::vector<std::string> Sources() {
    std::vector<std::string> names{"mkntfs-4096"};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(TAVOLIN_WINDOWS_VOLUMES, ec))
        if (e.path().filename().string().ends_with(".img.gz")) names.push_back(e.path().filename().string());
    std::sort(names.begin() + 1, names.end());
    return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// Shows `image` at a fresh folder and takes it away on destruction. Given
// `from`, both are named relative to that folder, as a person in it would.
class Browsed {
public:
    Browsed(const std::string& image, const std::string& folder, const std::string& from = "")
        : folder_(from.empty() ? folder : from + "/" + folder) {
        fs::create_directories(folder_);
        code_ = from.empty() ? Tavolin({"mount", image, folder}, &output_)
                             : tavtest::RunMerged({"sh", "-c", "cd \"$1\" && exec \"$2\" mount \"$3\" \"$4\"", "mount",
                                                   from, TAVOLIN_BINARY, image, folder},
                                                  &output_);
    }
    ~Browsed() {
        if (code_ == 0) {
            std::string out;
            EXPECT_EQ(Tavolin({"umount", folder_}, &out), 0) << out;
            EXPECT_TRUE(fs::is_empty(folder_));
        }
    }
    int code() const { return code_; }
    const std::string& output() const { return output_; }

private:
    std::string folder_;
    std::string output_;
    int code_ = -1;
};

class BrowseImageTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE and ntfs-3g mounts";
    }
    // The source volume of the case, unpacked when it is a Windows-made one.
    std::string Source() {
        if (GetParam() == "mkntfs-4096") return tavtest::OwnCopy(tavtest::GetNtfsFixture(4096));
        const std::string source = dir / "source.img";
        EXPECT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack",
                                std::string(TAVOLIN_WINDOWS_VOLUMES) + "/" + GetParam(), source}),
                  0);
        return source;
    }
    tavtest::TempDir dir;
};

TEST_P(BrowseImageTest, ShowsWhatTheSourceHolds) {
    const std::string source = Source();
    const tavtest::Manifest expected = tavtest::ManifestOf(source);
    ASSERT_FALSE(expected.empty());
    // One file, and in 1 MiB parts.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--split", "1M"}}) {
        const std::string image = dir / (options.empty() ? "whole.tvb" : "parts.tvb");
        std::vector<std::string> args{"backup"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {source, image});
        std::string out;
        ASSERT_EQ(Tavolin(args, &out), 0) << out;
        // The split image is named from its own folder.
        const std::string name = "shown-" + std::to_string(options.size()), folder = dir / name;
        Browsed shown(options.empty() ? image : fs::path(image).filename().string(), options.empty() ? folder : name,
                      options.empty() ? "" : dir.path());
        ASSERT_EQ(shown.code(), 0) << image << ": " << shown.output();
        EXPECT_EQ(tavtest::FirstDifference(expected, tavtest::ReadManifest(folder)), "") << image;
        // Read-only, whatever is tried.
        EXPECT_NE(tavtest::Run({"touch", folder + "/new"}), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, BrowseImageTest, ::testing::ValuesIn(Sources()), TestName);

TEST(BrowseImage, FirstFormatImageShowsItsFiles) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE and ntfs-3g mounts";
    tavtest::TempDir dir;
    const std::string old = std::string(TAVOLIN_TEST_SOURCE) + "/fixtures/old-image";
    const std::string image = dir / "v1.tvb";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "xz -dc \"$1\" > \"$2\"", "unpack", old + "/v1.tvb.xz", image}), 0);
    Browsed shown(image, dir / "shown");
    ASSERT_EQ(shown.code(), 0) << shown.output();
    // Named streams are not files here: their lines are left out.
    std::string out;
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && grep -v ':ads$' \"$2\" | sha256sum -c --quiet -", "check",
                                  dir / "shown", old + "/files.sha256"},
                                 &out),
              0)
        << out;
}

TEST(BrowseImage, DamagedBlockIsNeverShownAsOtherBytes) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE and ntfs-3g mounts";
    tavtest::TempDir dir;
    const std::string source = tavtest::OwnCopy(tavtest::GetNtfsFixture(4096));
    const std::string image = dir / "image.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--no-compress", source, image}, &out), 0) << out;
    // One byte in the middle of the image, where file data lies.
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const std::streamoff middle = f.tellg() / 2;
        f.seekg(middle);
        const char c = static_cast<char>(f.get());
        f.seekp(middle);
        f.put(static_cast<char>(c ^ 0x5a));
    }
    Browsed shown(image, dir / "shown");
    if (shown.code() != 0) {
        // Refused outright, naming the damaged block: nothing wrong shown.
        EXPECT_NE(shown.output().find("is damaged"), std::string::npos) << shown.output();
        return;
    }
    fs::create_directories(dir / "source");
    tavtest::NtfsMount reference(source, dir / "source", true);
    ASSERT_TRUE(reference.ok());
    int unreadable = 0, files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "source")) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string name = e.path().string().substr((dir / "source").size());
        std::string seen, wanted;
        if (tavtest::RunMerged({"sha256sum", dir / "shown" + name}, &seen) != 0) {
            ++unreadable;
            continue;
        }
        tavtest::Run({"sha256sum", e.path().string()}, &wanted);
        EXPECT_EQ(seen.substr(0, 64), wanted.substr(0, 64)) << name;
    }
    EXPECT_GT(files, 3);
    EXPECT_GT(unreadable, 0) << "the damaged block was read as if it were sound";
}

// Who may read a file of a browsed image: root alone when root shows it
// for itself; the user who ran sudo or pkexec (as the window is started)
// and root when shown for them; everyone with --all-users.
TEST(BrowseImage, OnlyTheOneItIsShownForReadsItUnlessAllUsersAreLetIn) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE and ntfs-3g mounts";
    tavtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // every user reaches the folders in it
    const std::string image = dir / "image.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", "--no-compress", tavtest::OwnCopy(tavtest::GetNtfsFixture(4096)), image}, &out), 0)
        << out;
    const auto reads = [](int uid, const std::string& path) {
        const std::string id = std::to_string(uid);
        return tavtest::Run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "head", "-c1", path}) == 0;
    };
    struct Case {
        std::string name;
        std::vector<std::string> environment;  // what the caller's environment holds
        std::vector<std::string> options;
        std::vector<int> allowed, refused;
    } cases[] = {
        {"root", {}, {}, {0}, {65534}},
        {"sudo", {"SUDO_UID=65534"}, {}, {65534, 0}, {12345}},
        {"pkexec", {"PKEXEC_UID=65534"}, {}, {65534, 0}, {12345}},
        {"all users", {}, {"--all-users"}, {0, 65534, 12345}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = dir / ("shown-" + std::to_string(n++));
        fs::create_directories(folder);
        std::vector<std::string> command{"env", "-u", "SUDO_UID", "-u", "PKEXEC_UID"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.insert(command.end(), {TAVOLIN_BINARY, "mount"});
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {image, folder});
        ASSERT_EQ(tavtest::RunMerged(command, &out), 0) << out;
        std::string file;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) {
                file = e.path();
                break;
            }
        EXPECT_NE(file, "");
        for (int uid : c.allowed) EXPECT_TRUE(reads(uid, file)) << c.name << ": " << file << " as " << uid;
        for (int uid : c.refused) EXPECT_FALSE(reads(uid, file)) << c.name << ": " << file << " as " << uid;
        EXPECT_EQ(Tavolin({"umount", folder}, &out), 0) << out;
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

}  // namespace

// The operation a window runs off its thread: its judgement reports how far
// it walked the image, and a stop asked once it has begun ends the run
// there, in step "open", before anything is shown; run to its end it shows
// the volume as the command line does.
TEST(BrowseOperation, StopsInItsJudgementOrShowsTheVolume) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for FUSE and ntfs-3g mounts";
    tavtest::TempDir dir;
    const std::string source = tavtest::OwnCopy(tavtest::GetNtfsFixture(4096));
    const std::string image = dir / "image.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", source, image}, &out), 0) << out;
    struct Watcher : tav::ops::Observer {
        bool stopAtFirstProgress = false;
        std::vector<tav::ops::TransferProgress> seen;
        void Progress(const tav::ops::TransferProgress& p) override { seen.push_back(p); }
        bool StopWanted() override { return stopAtFirstProgress && !seen.empty(); }
    };
    for (const bool stop : {true, false}) {
        const std::string folder = dir / (stop ? "stopped" : "shown");
        fs::create_directories(folder);
        Watcher watcher;
        watcher.stopAtFirstProgress = stop;
        const tav::ops::OperationResult result = tav::ops::MakeBrowse({image, folder, false})->Run(watcher);
        ASSERT_FALSE(watcher.seen.empty());
        EXPECT_EQ(watcher.seen.front().totalBytes, watcher.seen.back().totalBytes);
        EXPECT_LE(watcher.seen.back().doneBytes, watcher.seen.back().totalBytes);
        if (stop) {
            EXPECT_EQ(result.outcome, tav::ops::Outcome::kStopped);
            ASSERT_FALSE(result.steps.empty());
            EXPECT_EQ(result.steps.back().step, "open");
            EXPECT_TRUE(fs::is_empty(folder));
            continue;
        }
        ASSERT_TRUE(result.Succeeded()) << result.text;
        const tavtest::Manifest expected = tavtest::ManifestOf(source);
        EXPECT_EQ(tavtest::FirstDifference(expected, tavtest::ReadManifest(folder)), "");
        EXPECT_EQ(Tavolin({"umount", folder}, &out), 0) << out;
        EXPECT_TRUE(fs::is_empty(folder));
    }
}
