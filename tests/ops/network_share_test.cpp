// Share addresses and names are typed by a person or pasted from anywhere:
// each one reaches a mount tool only when nothing in it can be taken for an
// option, a separator or a way out of the share.
#include <gtest/gtest.h>

#include <filesystem>

#include "ops/network_share.h"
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

}  // namespace
