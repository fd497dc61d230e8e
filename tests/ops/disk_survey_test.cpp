// The disks the window names when it lists no volume: a loop disk as
// blockdev and sfdisk see it, opened by root, and refused to a user
// without rights to the device, with the system's reason.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ops/volume_listing.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

const tav::ops::DiskFinding* Find(const std::vector<tav::ops::DiskFinding>& found, const std::string& device) {
    for (const tav::ops::DiskFinding& d : found)
        if (d.devicePath == device) return &d;
    return nullptr;
}

// The open error SurveyDisks reports for `device` when run as the user
// nobody, in a child process; -1000 when the child found no such disk.
int OpenErrorAsNobody(const std::string& device) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -2000;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        int error = -3000;
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const auto found = tav::ops::SurveyDisks();
            const tav::ops::DiskFinding* d = Find(found, device);
            error = d == nullptr ? -1000 : d->openError;
        }
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int error = -4000;
    if (::read(pipeFds[0], &error, sizeof error) != sizeof error) error = -4000;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return error;
}

TEST(DiskSurvey, NamesEachDiskAndWhetherItOpens) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "loop disks need root";
    tavtest::TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "24M", image}), 0);
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,8M\\n,8M\\n' | sfdisk -q \"$1\"", "table", image}), 0);
    tavtest::LoopDisk disk(image, 2);
    ASSERT_TRUE(disk.ok());

    const auto found = tav::ops::SurveyDisks();
    const tav::ops::DiskFinding* d = Find(found, disk.path());
    ASSERT_NE(d, nullptr);
    std::string bytes;
    ASSERT_EQ(tavtest::Run({"blockdev", "--getsize64", disk.path()}, &bytes), 0);
    EXPECT_EQ(d->bytes, std::stoull(bytes));
    std::string dump;
    ASSERT_EQ(tavtest::Run({"sfdisk", "-d", disk.path()}, &dump), 0);
    int partitions = 0;
    for (const std::string& line : tavtest::SplitLines(dump)) partitions += line.rfind(disk.path(), 0) == 0 ? 1 : 0;
    EXPECT_EQ(partitions, 2);
    EXPECT_EQ(d->partitions, partitions);
    EXPECT_FALSE(d->removable);
    EXPECT_EQ(d->openError, 0);
    EXPECT_TRUE(d->openProblem.empty());

    // A user without rights to the device node is refused, as the system says.
    EXPECT_EQ(OpenErrorAsNobody(disk.path()), EACCES);
}

}  // namespace
