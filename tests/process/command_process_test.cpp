// Console tools run without a shell: their output cut into lines while they
// run, their exit codes, and the rules of a run's life.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "process/command_process.h"
#include "process/line_splitter.h"
#include "process/run_hidden.h"
#include "support/system.h"

namespace {

// Feeds `bytes` in pieces of `piece`, so a line or a "\r\n" pair can be split across Feed calls.
// Each character of `extra` becomes an added delimiter. Nothing flushes at the end, so a tail
// without a delimiter is never returned.
std::vector<std::string> Split(const std::string& bytes, std::size_t piece, const std::string& extra = "") {
    tav::LineSplitter s;
    for (char c : extra) s.AddDelimiter(c);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        s.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

TEST(LineSplitter, LinesEndAtDelimitersAndEmptyOnesVanish) {
    using Lines = std::vector<std::string>;
    // An empty `extra` means only the splitter's own delimiters apply.
    struct Case {
        std::string bytes;
        Lines lines;
        std::string extra = "";
    } cases[] = {
        {"a\r\nb\n", {"a", "b"}},
        {"\n\n", {}},
        {"one\ntwo", {"one"}},  // no delimiter after "two": not a line yet
        {"x\ry\rz\n", {"x", "y", "z"}},
        {"50%;60%;", {"50%", "60%"}, ";"},
        {"", {}},
    };
    // In pieces of one byte, the '\r' and '\n' of "a\r\nb\n" arrive in separate Feed calls, and
    // the expected {"a", "b"} shows the empty line between them is dropped. A piece of 127 is
    // longer than any case, so that run feeds everything at once.
    for (const Case& c : cases) {
        // The same lines however the bytes arrive.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{127}}) {
            EXPECT_EQ(Split(c.bytes, piece, c.extra), c.lines) << c.bytes << " in pieces of " << piece;
        }
    }
}

// The test reads lines through Lines() while the tool runs (see the polling loop in the input
// test), so OnLine and Lines() both take m_.
class Collecting : public tav::CommandProcess {
public:
    // Events are suppressed, then any run still going is ended and waited for before the members
    // that OnLine writes are destroyed.
    ~Collecting() override {
        SuppressEvents(true);
        Terminate();
        WaitForExit();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    bool finished = false;

protected:
    void OnLine(const std::string& line) override {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(line);
    }
    void OnFinished() override { finished = true; }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

TEST(CommandProcess, ReadsLinesWhileTheToolRunsAndKeepsItsExitCode) {
    Collecting p;
    int code = 0;
    EXPECT_FALSE(p.ExitCode(&code)) << "nothing ran yet";
    // The script writes two lines, pauses 0.3 s, then writes "three" and an unterminated "no end"
    // and exits 3; the checks that follow run during the pause.
    ASSERT_TRUE(p.Start({"sh", "-c", "printf 'one\\ntwo\\r\\n'; sleep 0.3; printf 'three\\nno end'; exit 3"}));
    EXPECT_TRUE(p.IsRunning());
    EXPECT_FALSE(p.ExitCode(&code)) << "still running";
    EXPECT_FALSE(p.Start({"true"})) << "a second start while running";
    ASSERT_TRUE(p.WaitForExit());
    EXPECT_FALSE(p.IsRunning());
    ASSERT_TRUE(p.ExitCode(&code));
    EXPECT_EQ(code, 3);
    // "no end" never gets a delimiter, so it never becomes a line.
    EXPECT_EQ(p.Lines(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(p.finished);
    // A new run after the first.
    ASSERT_TRUE(p.Start({"sh", "-c", "echo again"}));
    ASSERT_TRUE(p.WaitForExit());
    // Lines pile up across runs, so the second run's "again" is at the back.
    EXPECT_EQ(p.Lines().back(), "again");
}

TEST(CommandProcess, InputTerminationAndToolsThatCannotStart) {
    Collecting echo;
    ASSERT_TRUE(echo.Start({"cat"}));
    const std::string text = "typed line\n";
    EXPECT_EQ(echo.WriteInput(text.data(), text.size()), static_cast<long>(text.size()));
    // Waits up to 200 × 10 ms for cat to echo the line back.
    for (int i = 0; i < 200 && echo.Lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(echo.Lines(), std::vector<std::string>{"typed line"});
    EXPECT_TRUE(echo.Terminate());
    ASSERT_TRUE(echo.WaitForExit());
    int code = 0;
    ASSERT_TRUE(echo.ExitCode(&code));
    // -1 is what ExitCode gives for a tool that was killed rather than one that exited.
    EXPECT_EQ(code, -1) << "killed, not exited";
    EXPECT_FALSE(echo.Terminate()) << "nothing runs any more";

    Collecting missing;
    EXPECT_FALSE(missing.Start({"/nonexistent/tool"}));
    EXPECT_FALSE(missing.IsRunning());
    EXPECT_FALSE(missing.WaitForExit());
    // Arguments are never read by a shell.
    Collecting literal;
    // The second argument reaches echo as one argv entry; a shell would have expanded $(id) and
    // run rm.
    ASSERT_TRUE(literal.Start({"echo", "$(id); rm -rf x"}));
    ASSERT_TRUE(literal.WaitForExit());
    EXPECT_EQ(literal.Lines(), std::vector<std::string>{"$(id); rm -rf x"});
}

TEST(RunHidden, AToolsFailureIsItsExitCodeNotAFailureToStart) {
    const tav::HiddenRun failing = tav::RunHidden("sh", {"-c", "echo said; exit 1"});
    EXPECT_TRUE(failing.started);
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_EQ(failing.output, "said\n");
    EXPECT_FALSE(tav::RunHidden("/nonexistent/tool", {}).started);
    if (tavtest::IsRoot()) {
        // Runs only as root.
        const tav::ElevatedRun elevated = tav::RunElevated("sh", {"-c", "exit 4"});
        EXPECT_TRUE(elevated.started);
        EXPECT_EQ(elevated.exitCode, 4);
    }
}

// A secret travels to a tool through its environment: the tool sees the
// variable (one already set by that name is replaced, every other one kept)
// and its arguments do not hold it. An entry without "=" changes nothing.
TEST(RunHidden, AddedVariablesReachTheToolInsteadOfItsArguments) {
    ::setenv("TAV_SHARE_PASSWD", "old", 1);
    // The script prints the variable, TAV_OTHER and a marker that PATH was kept, then its own
    // NUL-separated command line. Output that starts with the secret, holds no "old", and whose
    // last "s3cret" is at offset 0 shows the secret is only in the environment. "NOT_A_VARIABLE"
    // has no '=' and is expected to change nothing.
    const tav::HiddenRun run = tav::RunHidden(
        "sh", {"-c", "printf '%s|%s|%s' \"$TAV_SHARE_PASSWD\" \"$TAV_OTHER\" \"${PATH:+path}\"; cat /proc/$$/cmdline"},
        {"TAV_SHARE_PASSWD=s3cret,with=commas", "TAV_OTHER=x", "NOT_A_VARIABLE"});
    ::unsetenv("TAV_SHARE_PASSWD");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("s3cret,with=commas|x|path", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("old"), std::string::npos);
    EXPECT_EQ(run.output.rfind("s3cret"), 0u) << "the secret is in the arguments: " << run.output;
}

}  // namespace
