// Images kept on an NFS export, as a person keeps them on a file server: a
// user-space NFS server (nfs-ganesha) in a network namespace of its own
// exports a scratch folder, "tavolin share mount HOST:/export" mounts it
// over a veth pair, a volume is backed up onto it and the share unmounted;
// the image is then read from the server's own folder, probed and restored,
// and its files compared through ntfs-3g.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ops/network_share.h"
#include "support/cli.h"
#include "support/nfs_server.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::MountsNaming;
using tavtest::NfsLab;

// The kernel's own list of what it can mount: an NFS client shows there
// once loaded.
bool KernelHasNfsClient() {
    for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile("/proc/filesystems"))) {
        const std::string type = line.substr(line.rfind('\t') + 1);
        if (type == "nfs" || type == "nfs4") return true;
    }
    return false;
}

std::set<std::string> ShareFolders() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tav::ops::ShareFolderBase(), ec)) names.insert(e.path().string());
    return names;
}

std::string LastLine(const std::string& text) {
    const std::vector<std::string> lines = tavtest::SplitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

TEST(NfsShareTest, ABackupOnAnExportRestoresFromTheServersFolder) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for network namespaces and mounts";
    if (!tavtest::GaneshaInstalled()) GTEST_SKIP() << "nfs-ganesha (with its VFS back end) is not installed";
    tavtest::TempDir dir;
    // The volume: a few files of kinds NTFS keeps differently.
    const std::string source = tavtest::Blank(dir / "source.img", "64M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--label", "OnNfs", source}), 0);
    {
        tavtest::NtfsMount mount(source, dir / "source-mount");
        ASSERT_TRUE(mount.ok());
        fs::create_directories(mount.path() + "/Users/Ann/Documents");
        tavtest::WriteFile(mount.path() + "/Users/Ann/notes.txt", "kept on a file server\n");
        std::string data;
        for (int i = 0; i < 1500000; ++i) data.push_back(static_cast<char>((i * 2654435761u) >> 13));
        tavtest::WriteFile(mount.path() + "/Users/Ann/Documents/data.bin", data);
        tavtest::WriteFile(mount.path() + "/Users/Ann/empty", "");
    }
    NfsLab lab(dir / "server");
    ASSERT_TRUE(lab.ok()) << lab.why();
    std::string why;
    ASSERT_TRUE(lab.StartServer(&why)) << why;

    const std::string address = lab.ServerAddress() + ":/export";
    const std::set<std::string> before = ShareFolders();
    std::string out;
    const int mounted = tavtest::Tavolin({"share", "mount", address}, &out);
    if (mounted != 0 && out.find("kernel has no NFS client") != std::string::npos) {
        EXPECT_EQ(ShareFolders(), before);
        GTEST_SKIP() << out;
    }
    ASSERT_EQ(mounted, 0) << out << lab.ServerLog();
    const std::string folder = LastLine(out);
    ASSERT_EQ(fs::path(folder).parent_path(), tav::ops::ShareFolderBase()) << out;
    ASSERT_EQ(MountsNaming(address + " " + folder + " nfs").size(), 1u) << tavtest::ReadFile("/proc/mounts");

    ASSERT_EQ(tavtest::Tavolin({"backup", source, folder + "/on-nfs.tvb"}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"share", "umount", folder}, &out), 0) << out;
    EXPECT_TRUE(MountsNaming(lab.ServerAddress() + ":").empty()) << tavtest::ReadFile("/proc/mounts");
    EXPECT_FALSE(fs::exists(folder));

    // Read where the server keeps it.
    const std::string image = lab.ExportDir() + "/on-nfs.tvb";
    ASSERT_TRUE(fs::is_regular_file(image));
    EXPECT_EQ(tavtest::Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("well formed:          yes"), std::string::npos) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    const std::string target = tavtest::Blank(dir / "target.img", "64M");
    ASSERT_EQ(tavtest::Tavolin({"restore", image, target}, &out), 0) << out;
    tavtest::ExpectSound(target);
    tavtest::ExpectSameContent(source, target, 5);
}

// Nobody at the address: the mount tool's reason, at once, and no mount
// or folder left.
TEST(NfsShareTest, AServerNobodyAnswersFailsPlainlyAndLeavesNothing) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for network namespaces and mounts";
    tavtest::TempDir dir;
    NfsLab lab(dir.path());
    ASSERT_TRUE(lab.ok()) << lab.why();
    const std::string address = lab.Nobody() + ":/export";
    const std::set<std::string> before = ShareFolders();
    std::string out;
    EXPECT_EQ(tavtest::Tavolin({"share", "mount", address}, &out), 1) << out;
    EXPECT_NE(out.find("cannot mount " + address + ": "), std::string::npos) << out;
    if (KernelHasNfsClient()) {
        EXPECT_TRUE(out.find("No route to host") != std::string::npos || out.find("timed out") != std::string::npos)
            << out;
    } else {
        EXPECT_NE(out.find("this system's kernel has no NFS client"), std::string::npos) << out;
    }
    EXPECT_TRUE(MountsNaming(lab.Nobody()).empty()) << tavtest::ReadFile("/proc/mounts");
    EXPECT_EQ(ShareFolders(), before);
}

}  // namespace
