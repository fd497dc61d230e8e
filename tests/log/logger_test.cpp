/*
 * Checks the logger against real files in a temporary folder. Each test writes a profile with a
 * [LOG] LEVEL, builds the logger from it, pins its clock, and sets keep count, size limit and path
 * before comparing the file byte for byte. Covered are the line prefix, fields and messages that
 * do not fit, levels, numbered rotation, whole lines from two threads, and refusal to write
 * through links, FIFOs or devices.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "platform/paths.h"
#include "platform/thread.h"
#include "support/system.h"

using tavtest::ReadFile;
using tavtest::SplitLines;
using tavtest::TempDir;
using tavtest::WriteFile;

namespace {

// The fields run year, month, day, hour, minute, second, as the expected "[2019-04-08] [03-04-07]"
// shows; FarFuture's year 10000 and month 123 are the values that do not fit.
tav::platform::LocalTime Pinned() { return {2019, 4, 8, 3, 4, 7}; }
tav::platform::LocalTime FarFuture() { return {10000, 123, 8, 3, 4, 7}; }

// The thread id, left-aligned and padded to five characters as the logger's [T:] field is expected
// to be; a longer id is not cut.
std::string ThreadField() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-5llu", static_cast<unsigned long long>(tav::platform::CurrentThreadId()));
    return buf;
}

struct LoggerFixture : ::testing::Test {
    TempDir dir;
    std::string profile = dir / "config.ini";
    std::string logPath = dir / "OrbelaneCB.log";

    // An empty level writes no profile and leaves any earlier one in place; the default limit
    // 0x500000 is 5242880 bytes.
    std::unique_ptr<tav::Logger> Make(const std::string& level, int keep = 5, std::uint64_t limit = 0x500000) {
        if (!level.empty()) WriteFile(profile, "[LOG]\r\nLEVEL=" + level + "\r\n");
        auto l = std::make_unique<tav::Logger>(profile);
        l->SetClock(&Pinned);
        l->Configure(keep, limit, logPath);
        return l;
    }
};

TEST_F(LoggerFixture, LinesCarryTheExactPrefixForEachKind) {
    auto log = Make("2");
    log->Debug("copy %d of %s", 3, "x");
    log->Less("fail 0x%x", 0x1f);
    // The Str forms write their text as given, so the "%d" stays in the line.
    log->LessStr("plain %d text");
    log->DebugStr("debug text");
    log->Sys("system %s", "line");
    const std::string t = ThreadField();
    EXPECT_EQ(ReadFile(logPath),
              "[2019-04-08] [03-04-07] [T:" + t + "] [DEBUG]: copy 3 of x\n"
              "[2019-04-08] [03-04-07] [T:" + t + "] [LESS ]: fail 0x1f\n"
              "[2019-04-08] [03-04-07] [T:" + t + "] [LESS ]: plain %d text\n"
              "[2019-04-08] [03-04-07] [T:" + t + "] [DEBUG]: debug text\n"
              "[2019-04-08] [03-04-07] [T:" + t + "] [LOG_SYS]: system line\n");
}

TEST_F(LoggerFixture, FieldsThatDoNotFitRenderEmpty) {
    auto log = Make("2");
    log->SetClock(&FarFuture);
    log->Debug("x");
    // The year and month that do not fit print as nothing between their dashes, while the day and
    // the time still print.
    EXPECT_EQ(ReadFile(logPath), "[--08] [03-04-07] [T:" + ThreadField() + "] [DEBUG]: x\n");
}

TEST_F(LoggerFixture, LongMessagesAreCutAndStillEndTheLine) {
    auto log = Make("2");
    const std::string longText(2000, 'x');
    log->Debug("%s", longText.c_str());
    log->LessStr(longText.c_str());
    log->Debug("after");
    std::vector<std::string> lines = SplitLines(ReadFile(logPath));
    // Cut lines still end with the newline, so the third message begins its own line and three
    // lines result.
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].size() + 1, tav::Logger::kLineRoom) << i;  // + the newline
        EXPECT_EQ(lines[i].back(), 'x');
    }
    EXPECT_NE(lines[2].find("]: after"), std::string::npos);
}

TEST_F(LoggerFixture, LevelsDecideWhichLinesAppear) {
    struct Case {
        std::string level;
        bool less, debug;
    } cases[] = {{"0", false, false}, {"1", true, false}, {"2", true, true}};
    for (const Case& c : cases) {
        // Each case starts from a missing log, so lines from an earlier level cannot match.
        std::remove(logPath.c_str());
        auto log = Make(c.level);
        log->Less("less");
        log->Debug("debug");
        log->Sys("sys");
        const std::string text = ReadFile(logPath);
        EXPECT_EQ(text.find("]: less\n") != std::string::npos, c.less) << c.level;
        EXPECT_EQ(text.find("]: debug\n") != std::string::npos, c.debug) << c.level;
        EXPECT_NE(text.find("[LOG_SYS]: sys\n"), std::string::npos) << c.level;
        EXPECT_EQ(log->GetLevel(), std::stoi(c.level));
    }
}

// The configuration is only read: a missing or unusable level means 2, and
// neither the file nor its directory is touched.
TEST_F(LoggerFixture, MissingOrOutOfRangeLevelBecomesTwoAndNothingIsWritten) {
    // No profile, levels 7 and -1, and a profile without a [LOG] section each give level 2;
    // afterwards the profile's bytes are compared, and with no profile none may appear.
    for (std::string content : {std::string(), std::string("[LOG]\nLEVEL=7\n"), std::string("[LOG]\nLEVEL=-1\n"),
                                std::string("[OTHER]\nA=1\n")}) {
        std::remove(profile.c_str());
        if (!content.empty()) WriteFile(profile, content);
        tav::Logger log(profile);
        EXPECT_EQ(log.GetLevel(), 2) << content;
        if (content.empty()) {
            EXPECT_FALSE(tav::platform::FileExists(profile));
        } else {
            EXPECT_EQ(ReadFile(profile), content);
        }
    }
}

TEST_F(LoggerFixture, LevelChangeWritesASystemLine) {
    auto log = Make("2");
    log->SetLevel(2);  // unchanged: no line
    log->SetLevel(1);
    log->Debug("hidden");
    // The file holds this line alone: building and configuring wrote nothing, the unchanged level
    // wrote nothing, and the debug line falls below level 1.
    EXPECT_EQ(ReadFile(logPath),
              "[2019-04-08] [03-04-07] [T:" + ThreadField() + "] [LOG_SYS]: Log level change: (DEBUG) -> (LESS)\n");
}

TEST_F(LoggerFixture, RotationKeepsFiveGenerations) {
    for (int i = 1; i <= 5; ++i) WriteFile(dir / ("OrbelaneCB_" + std::to_string(i) + ".log"), "gen" + std::to_string(i));
    auto log = Make("2", 5, 300);
    log->Debug("first");  // about 50 bytes each
    std::string beforeRotation;
    // Writes until _1 no longer holds gen1, that is until a rotation has happened; beforeRotation
    // keeps the file as it was before the last write.
    for (int i = 0; i < 10 && tavtest::ReadFile(dir / "OrbelaneCB_1.log") == "gen1"; ++i) {
        beforeRotation = ReadFile(logPath);
        log->Debug("line %d", i);
    }
    // The file that passed 300 bytes moved to _1; the others moved up; gen5 is gone.
    const std::string first = ReadFile(dir / "OrbelaneCB_1.log");
    EXPECT_GT(first.size(), 300u);
    // The moved file begins with its content from before the last write and is over 300 bytes, so
    // the line that crossed the limit was written before the file moved.
    EXPECT_EQ(first.rfind(beforeRotation, 0), 0u);
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_2.log"), "gen1");
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_3.log"), "gen2");
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_4.log"), "gen3");
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_5.log"), "gen4");
    EXPECT_EQ(ReadFile(logPath), "");  // logging goes on in a new empty file
    log->Debug("next");
    EXPECT_NE(ReadFile(logPath).find("]: next\n"), std::string::npos);
}

TEST_F(LoggerFixture, RotationWithAGapOnlyShiftsUpToTheGap) {
    WriteFile(dir / "OrbelaneCB_1.log", "gen1");
    WriteFile(dir / "OrbelaneCB_3.log", "gen3");
    auto log = Make("2", 5, 100);
    // Only _1 moves, into the empty _2 slot; _3, past the gap, stays as it was.
    log->Debug("one line long enough to pass the limit of one hundred bytes at once......");
    EXPECT_NE(ReadFile(dir / "OrbelaneCB_1.log").find("one line"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_2.log"), "gen1");
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_3.log"), "gen3");
}

TEST_F(LoggerFixture, KeepCountZeroRestartsTheFile) {
    // With a keep count of 0, passing the limit empties the file and makes no generation.
    auto log = Make("2", 0, 100);
    log->Debug("one line long enough to pass the limit of one hundred bytes at once......");
    EXPECT_EQ(ReadFile(logPath), "");
    EXPECT_FALSE(tav::platform::FileExists(dir / "OrbelaneCB_1.log"));
    log->Debug("again");
    EXPECT_NE(ReadFile(logPath).find("]: again\n"), std::string::npos);
}

TEST_F(LoggerFixture, OversizedFileRotatesWhenOpened) {
    WriteFile(logPath, std::string(500, 'o'));
    // A file already 500 bytes long, over the limit of 100, is moved to _1 while the logger is
    // built and configured, before any line is written.
    auto log = Make("2", 5, 100);
    EXPECT_EQ(ReadFile(dir / "OrbelaneCB_1.log"), std::string(500, 'o'));
    EXPECT_EQ(ReadFile(logPath), "");
}

TEST_F(LoggerFixture, TwoThreadsWriteWholeLines) {
    auto log = Make("2");
    constexpr int kLines = 2000;
    auto writer = [&](char tag) {
        for (int i = 0; i < kLines; ++i) log->Debug("%c %d %s", tag, i, std::string(100, tag).c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::vector<std::string> lines = SplitLines(ReadFile(logPath));
    ASSERT_EQ(lines.size(), 2u * kLines);
    const std::regex whole(R"(\[2019-04-08\] \[03-04-07\] \[T:\d+ *\] \[DEBUG\]: ([ab]) (\d+) ([ab]{100}))");
    int next[2] = {0, 0};
    for (const std::string& l : lines) {
        std::smatch m;
        // A line matching the full pattern shows it was not split or mixed with the other thread's
        // output.
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        // Index 0 is for 'a' and 1 for 'b'; each slot counts that thread's next expected number.
        int t = m[1].str()[0] - 'a';
        EXPECT_EQ(std::stoi(m[2].str()), next[t]++);  // each thread's lines in its own order
        EXPECT_EQ(m[3].str(), std::string(100, m[1].str()[0]));
    }
}

// The log goes only into a regular file of its own name: a link there is
// not followed, a FIFO or device not written (nor waited on).
TEST_F(LoggerFixture, ALinkOrFifoAtTheLogsNameIsNotWritten) {
    WriteFile(dir / "decoy", "decoy bytes");
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to a file", [&] { std::filesystem::create_symlink(dir / "decoy", logPath); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "made", logPath); }},
        {"a FIFO", [&] { ::mkfifo(logPath.c_str(), 0644); }},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/full", logPath); }},
    };
    // Following the dangling link would create "made"; the FIFO has no reader, so a blocking open
    // for writing would hang; /dev/full refuses writes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears whatever the previous case left at the log's name.
        std::filesystem::remove(logPath);
        c.make();
        auto log = Make("2");
        log->Less("a line");
        EXPECT_EQ(ReadFile(dir / "decoy"), "decoy bytes");
        EXPECT_FALSE(std::filesystem::exists(dir / "made"));
        // The name still holds what the case made there, not a regular file put in its place.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(logPath)));
    }
}

}  // namespace
