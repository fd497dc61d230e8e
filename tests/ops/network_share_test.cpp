// Share addresses and names are typed by a person or pasted from anywhere:
// each one reaches a mount tool only when nothing in it can be taken for an
// option, a separator or a way out of the share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ops/network_share.h"
#include "platform/disks.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tav::ops::ShareKind;

TEST(NetworkShareTest, AddressesAreReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        ShareKind kind;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"//10.0.2.4/qemu", true, ShareKind::kSmb, "10.0.2.4", "qemu"},
        {"//nas.local/images/2024/", true, ShareKind::kSmb, "nas.local", "images/2024"},
        {"server:/export/images", true, ShareKind::kNfs, "server", "/export/images"},
        {"[fe80::1]:/srv/", true, ShareKind::kNfs, "[fe80::1]", "/srv"},
        {"server:/", true, ShareKind::kNfs, "server", "/"},
        {"//host", false, {}, "", ""},
        {"//host/", false, {}, "", ""},
        {"//-o/share", false, {}, "", ""},
        {"//host/share,uid=0", false, {}, "", ""},
        {"//host/../etc", false, {}, "", ""},
        {"//host/share/-x", false, {}, "", ""},
        {"//ho st/share", false, {}, "", ""},
        {"//host/sh\nare", false, {}, "", ""},
        {"host:/a b", false, {}, "", ""},
        {"host:/a/../b", false, {}, "", ""},
        {"host:/a//b", false, {}, "", ""},
        {"-host:/x", false, {}, "", ""},
        {"/local/folder", false, {}, "", ""},
        {"host:relative", false, {}, "", ""},
        {"", false, {}, "", ""},
    };
    for (const Case& c : cases) {
        tav::ops::ShareAddress a;
        std::string why;
        const bool ok = tav::ops::ParseShareAddress(c.text, &a, &why);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << why;
        if (!ok) {
            EXPECT_FALSE(why.empty()) << c.text;
        }
        if (!ok || !c.ok) continue;
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.path, c.path) << c.text;
    }
}

// Refused before any tool runs or any folder is made.
TEST(NetworkShareTest, AnUnusableRequestLeavesNothingBehind) {
    tavtest::TempDir dir;
    const std::string base = dir / "shares";
    struct Case {
        const char* address;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"//host/share", "ann,uid=0", "x"},
        {"//host/share", "-o", ""},
        {"//host/share", "ann=1", ""},
        {"server:/export", "ann", ""},
        {"server:/export", "", "secret"},
    };
    for (const Case& c : cases) {
        tav::ops::ShareRequest r;
        r.address = c.address;
        r.user = c.user;
        r.password = c.password;
        r.baseFolder = base;
        const tav::ops::ShareOutcome out = tav::ops::MountShare(r);
        EXPECT_FALSE(out.ok) << c.address << " " << c.user;
        EXPECT_FALSE(out.error.empty());
        EXPECT_TRUE(out.folder.empty());
        EXPECT_TRUE(!fs::exists(base) || fs::is_empty(base)) << c.address << " " << c.user;
    }
}

// Only a numbered folder directly under the base is ever unmounted.
TEST(NetworkShareTest, OnlyItsOwnFoldersAreUnmounted) {
    tavtest::TempDir dir;
    const std::string base = dir / "shares";
    fs::create_directories(base + "/1");
    fs::create_directories(base + "/mine");
    for (const std::string& folder : {std::string("/etc"), base, base + "/mine", base + "/1/../../x", dir.path(),
                                      base + "/1/sub"}) {
        std::string error;
        EXPECT_FALSE(tav::ops::UnmountShare(folder, &error, base)) << folder;
        EXPECT_NE(error.find("not a share folder"), std::string::npos) << folder << ": " << error;
    }
    EXPECT_TRUE(fs::exists(base + "/1"));
}

// The kernel's list of what it can mount, one "[nodev]<TAB>name" a line.
TEST(NetworkShareTest, TheKernelsFileSystemsAreReadByWholeName) {
    tavtest::TempDir dir;
    const std::string table = dir / "filesystems";
    tavtest::WriteFile(table, "nodev\tsysfs\nnodev\tnfs4\n\text4\n\tfuseblk\n");
    const std::pair<const char*, bool> cases[] = {{"nfs4", true}, {"ext4", true}, {"sysfs", true}, {"nfs", false},
                                                  {"ext", false}, {"fuse", false}, {"nodev", false}, {"", false}};
    for (const auto& [type, listed] : cases) EXPECT_EQ(tav::platform::KernelHasFileSystem(type, table), listed) << type;
    EXPECT_FALSE(tav::platform::KernelHasFileSystem("ext4", dir / "missing"));
}

// Where the kernel cannot mount a kind at all, that is the reason given,
// not the tool's "No such device", and nothing is left. Tried against this
// machine's own address; a kind is judged only where the kernel lists no
// such file system even after the try (which loads its module, if any).
TEST(NetworkShareTest, AKernelWithoutTheClientIsNamed) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "the mount tools need root";
    struct Case {
        const char* address;
        const char* tool;
        std::vector<std::string> types;
        const char* says;
    };
    const Case cases[] = {
        {"//127.0.0.1/images", "mount.cifs", {"cifs"}, "this system's kernel has no SMB (cifs) client"},
        {"127.0.0.1:/images", "mount.nfs", {"nfs", "nfs4"}, "this system's kernel has no NFS client"},
    };
    int judged = 0;
    for (const Case& c : cases) {
        if (tavtest::Run({"sh", "-c", std::string("command -v ") + c.tool}) != 0) continue;
        tavtest::TempDir dir;
        const std::string base = dir / "shares";
        tav::ops::ShareRequest r;
        r.address = c.address;
        r.baseFolder = base;
        const tav::ops::ShareOutcome out = tav::ops::MountShare(r);
        bool listed = false;
        for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile("/proc/filesystems")))
            for (const std::string& type : c.types) listed = listed || line.substr(line.rfind('\t') + 1) == type;
        if (listed) {
            std::string error;
            if (out.ok) tav::ops::UnmountShare(out.folder, &error, base);
            continue;
        }
        ++judged;
        EXPECT_FALSE(out.ok) << c.address;
        EXPECT_NE(out.error.find(std::string("cannot mount ") + c.address + ": " + c.says), std::string::npos) << out.error;
        EXPECT_TRUE(out.folder.empty());
        EXPECT_TRUE(fs::is_empty(base)) << c.address;
    }
    if (judged == 0) GTEST_SKIP() << "this kernel mounts both kinds (or their tools are missing)";
}

}  // namespace
