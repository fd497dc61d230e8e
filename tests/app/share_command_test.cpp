// "tavolin share" as typed at a console: what it refuses, and that a
// password given where it does not belong is never repeated back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"

namespace {

// Each case is checked three ways: its exit status, a phrase the output must contain, and that the
// password never shows up in that output.
TEST(ShareCommand, RefusesWhatItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 marks malformed argument lists (missing, extra or unknown arguments); status 1
    // marks well-formed arguments whose values are refused, such as a host without a share.
    const Case cases[] = {
        {{"share"}, 2, "share takes mount ADDRESS or umount DIR"},
        {{"share", "mount"}, 2, "needs an ADDRESS"},
        {{"share", "mount", "//h/s", "//h/t"}, 2, "one ADDRESS"},
        {{"share", "mount", "--user"}, 2, "--user needs a value"},
        {{"share", "mount", "--password", "-", "//h/s"}, 2, "--password needs --user"},
        {{"share", "mount", "--user", "ann", "--password", "hunter2-9z", "//h/s"}, 2, "is then asked for"},
        {{"share", "mount", "--uid", "0", "//h/s"}, 2, "unknown option --uid"},
        {{"share", "mount", "//h"}, 1, "//HOST/SHARE"},
        {{"share", "mount", "--user", "ann", "h:/export"}, 1, "NFS share takes no user"},
        {{"share", "mount", "--user", "ann,uid=0", "//h/s"}, 1, "user name cannot be used"},
        {{"share", "umount", "/etc"}, 1, "not a share folder"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string line;
        // The joined arguments head every failure message, so it shows which case failed.
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(tavtest::Tavolin(c.args, &out), c.status) << line << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << line << out;
        // Searching for the prefix alone also catches output that repeats only part of the
        // password.
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << line << out;
    }
}

}  // namespace
