// A volume just unmounted: its ntfs-3g goes on holding it for a moment
// after `umount` returns, and a copy started at once waits for it to end
// instead of refusing; a volume still mounted, or held by anything else,
// is refused as ever.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/cli.h"
#include "support/system.h"

namespace {

// A process holding `device` open for writing, and /dev/fuse too when
// `fuse` (as a user-space file system's server that has lost its mount
// does), until it ends by itself after `seconds` or is ended with this
// object. Built once it holds both.
class Holder {
public:
    Holder(const std::string& device, bool fuse, int seconds) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(fuse ? "exec 3<>/dev/fuse; " : "") +
                                   "exec 4<>\"$1\" && echo ready && exec sleep \"$2\"";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::execlp("sh", "sh", "-c", script.c_str(), "sh", device.c_str(), std::to_string(seconds).c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (line != "ready" && ::read(out[0], &c, 1) == 1) line = c == '\n' ? line : line + c;
        ::close(out[0]);
        ready_ = pid_ > 0 && line == "ready";
    }
    ~Holder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

class UnmountWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and ntfs-3g mounts";
        image = tavtest::Blank(dir / "volume.img", "24M");
        ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", image}), 0);
        source = std::make_unique<tavtest::LoopDevice>(image);
        target = std::make_unique<tavtest::LoopDevice>(tavtest::Blank(dir / "target.img", "24M"));
        ASSERT_TRUE(source->ok() && target->ok());
    }
    tavtest::TempDir dir;
    std::string image;
    std::unique_ptr<tavtest::LoopDevice> source, target;
};

TEST_F(UnmountWaitTest, ACopyStartedAsUmountReturnsWaitsForNtfs3gToLetGo) {
    if (tavtest::Run({"strace", "-V"}) != 0) GTEST_SKIP() << "needs strace";
    // ntfs-3g serves the image file (a mount `umount` does not wait for);
    // the copy reads the volume through a loop device over that file, so
    // the ntfs-3g still writing out and closing the file holds the copy's
    // source. Each round runs as a script would; every other one has the
    // server's last flush of the file slowed (strace holds its fsync half
    // a second), so that the copy surely finds it still there.
    const std::string mountPoint = dir / "m";
    ASSERT_EQ(tavtest::Run({"mkdir", mountPoint}), 0);
    const std::string round =
        "if [ \"$6\" = slow ]; then\n"
        "  strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=500000 ntfs-3g \"$2\" \"$3\" "
        ">/dev/null 2>&1 &\n"
        "  while kill -0 $! 2>/dev/null && ! mountpoint -q \"$3\"; do sleep 0.05; done\n"
        "else\n"
        "  ntfs-3g \"$2\" \"$3\"\n"
        "fi\n"
        "mountpoint -q \"$3\" && head -c 3000000 /dev/urandom > \"$3/data\" && umount \"$3\" || exit 2\n"
        "exec \"$1\" copy --no-check \"$4\" \"$5\"\n";
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        std::string out;
        EXPECT_EQ(tavtest::RunMerged({"sh", "-c", round, "sh", TAVOLIN_BINARY, image, mountPoint, source->path(),
                                      target->path(), n % 2 == 1 ? "slow" : "plain"},
                                     &out),
                  0)
            << out;
    }
    // The copy holds the last round's data: it was read once ntfs-3g had
    // written everything out.
    tavtest::ExpectSameContent(image, target->path(), 1);

    // Still mounted: refused as ever.
    tavtest::NtfsMount mounted(image, mountPoint);
    ASSERT_TRUE(mounted.ok());
    std::string out;
    EXPECT_EQ(tavtest::Tavolin({"copy", "--no-check", source->path(), target->path()}, &out), 1) << out;
    EXPECT_NE(out.find("is mounted at " + mountPoint), std::string::npos) << out;
}

// Only a server of a user-space file system (a holder of /dev/fuse) with
// no mount left is waited for, and only a few seconds: one that stays is
// refused in the end, as is any other writer at once.
TEST_F(UnmountWaitTest, OnlyAServerWithoutItsMountIsWaitedFor) {
    struct Case {
        const char* what;
        bool fuse;
        int seconds;  // how long the holder stays by itself
        int status;
    } cases[] = {
        {"a server that ends within the wait", true, 1, 0},
        {"a server that stays", true, 600, 1},
        {"a writer that is no server", false, 600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool asSource : {true, false}) {
            const std::string held = asSource ? source->path() : target->path();
            Holder holder(held, c.fuse, c.seconds);
            ASSERT_TRUE(holder.ok());
            std::string out;
            EXPECT_EQ(tavtest::Tavolin({"copy", "--no-check", source->path(), target->path()}, &out), c.status) << out;
            if (c.status != 0) {
                EXPECT_NE(out.find(held + " is held open by process"), std::string::npos) << out;
            }
        }
    }
}

}  // namespace
