// Where the command line keeps its files: nothing in the directory it is
// started from, nothing beside the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/system.h"

namespace {

namespace fs = std::filesystem;

TEST(CommandLineFiles, NothingLandsInTheStartingDirectoryOrBesideTheProgram) {
    tavtest::TempDir dir;
    const fs::path exeDir = fs::path(TAVOLIN_BINARY).parent_path();
    const fs::path start = fs::path(dir.path()) / "start";
    fs::create_directories(start);
    auto stamp = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec) ? fs::last_write_time(p, ec).time_since_epoch().count() : 0;
    };
    const auto logBefore = stamp(exeDir / "OrbelaneCB.log");
    const auto iniBefore = stamp(exeDir / "config.ini");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"probe", "/nonexistent.tvb"}, {"copy", "/nonexistent", "/nonexistent2"}}) {
        std::vector<std::string> argv{"env", "-C", start.string(), "XDG_CONFIG_HOME=" + dir / "config",
                                      "XDG_STATE_HOME=" + dir / "state", TAVOLIN_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        tavtest::RunMerged(argv, &out);
    }
    EXPECT_TRUE(fs::is_empty(start));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "config")) << "the configuration is only read";
    EXPECT_EQ(stamp(exeDir / "OrbelaneCB.log"), logBefore);
    EXPECT_EQ(stamp(exeDir / "config.ini"), iniBefore);
    // The log went to the state directory (root: /var/log/tavolin).
    const fs::path log = tavtest::IsRoot() ? fs::path("/var/log/tavolin/OrbelaneCB.log")
                                           : fs::path(dir.path()) / "state/tavolin/OrbelaneCB.log";
    EXPECT_TRUE(fs::exists(log)) << log;
}

}  // namespace

namespace {

TEST(CommandLine, DoubleDashEndsTheOptionsAndListNeedsRoot) {
    tavtest::TempDir dir;
    std::string out;
    // "-odd.img" after "--" is a path, not an option.
    EXPECT_EQ(tavtest::RunMerged({"env", "-C", dir.path(), TAVOLIN_BINARY, "copy", "--", "-odd.img", "dest.img"}, &out), 1)
        << out;
    EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
    EXPECT_NE(out.find("-odd.img"), std::string::npos) << out;
    EXPECT_EQ(tavtest::RunMerged({TAVOLIN_BINARY, "copy", "-odd.img", "dest.img"}, &out), 2) << out;
    // An ordinary user is told that root is needed, not shown disks it
    // cannot read.
    if (tavtest::IsRoot()) {
        EXPECT_EQ(tavtest::RunMerged({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TAVOLIN_BINARY,
                                      "list"},
                                     &out),
                  1)
            << out;
        EXPECT_NE(out.find("needs root"), std::string::npos) << out;
    }
}

}  // namespace
