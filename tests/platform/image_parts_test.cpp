// An image kept in parts, opened from real files: parts that join are read
// as one file across their seams; a gap, a part that is no regular file, a
// part of the wrong size, and parts that together pass the largest file
// offset are refused, naming the part. A window onto a range of an open
// file reads that range alone, across the seams of parts too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/image_parts.h"
#include "support/system.h"

namespace {

namespace p = tav::platform;

// A file of `size` bytes, each byte `fill` (sparse and unfilled when large).
bool MakeFile(const std::string& path, std::uint64_t size, char fill) {
    if (size <= (1u << 20)) {
        tavtest::WriteFile(path, std::string(static_cast<std::size_t>(size), fill));
        return true;
    }
    tavtest::WriteFile(path, "");
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

struct Part {
    const char* suffix;  // "" for IMAGE itself, ".2", …
    std::int64_t size;   // -1: a FIFO
};

struct Case {
    const char* name;
    std::vector<Part> parts;
    const char* says;  // nullptr: the parts open as one
};

TEST(ImageParts, PartsJoinOrAreRefusedNamingThePart) {
    const std::int64_t big = std::int64_t{1} << 62;
    const std::vector<Case> cases{
        {"three parts", {{"", 4096}, {".2", 4096}, {".3", 100}}, nullptr},
        {"a gap", {{"", 4096}, {".2", 4096}, {".4", 100}}, "disk.tvb.3 is missing"},
        {"a FIFO for a part", {{"", 4096}, {".2", -1}, {".3", 100}}, "disk.tvb.2 cannot be opened as a regular file"},
        {"a middle part cut short", {{"", 4096}, {".2", 4000}, {".3", 100}}, "disk.tvb.2 is 4000 bytes"},
        {"a last part longer than the first", {{"", 4096}, {".2", 4097}}, "disk.tvb.2 is 4097 bytes where 1 to 4096"},
        {"an empty last part", {{"", 4096}, {".2", 0}}, "disk.tvb.2 is 0 bytes"},
        {"parts longer than any file together", {{"", big}, {".2", big}, {".3", big}, {".4", big}},
         "disk.tvb.2 are together longer than any file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sparse files of 2^62 bytes need a file system that takes them.
        const bool huge = c.parts[0].size > (1 << 20);
        char shm[] = "/dev/shm/tavolin-parts-XXXXXX";
        tavtest::TempDir temp;
        const std::string dir = huge ? (::mkdtemp(shm) ? std::string(shm) : "") : temp.path();
        ASSERT_FALSE(dir.empty());
        const std::string image = dir + "/disk.tvb";
        bool made = true;
        char fill = 'A';
        for (const Part& part : c.parts) {
            const std::string path = image + part.suffix;
            if (part.size < 0) made = made && ::mkfifo(path.c_str(), 0600) == 0;
            else made = made && MakeFile(path, static_cast<std::uint64_t>(part.size), fill++);
        }
        std::string problem;
        const p::Handle h = made ? p::OpenImageParts(image, &problem) : p::kInvalidHandle;
        if (huge) {
            for (const Part& part : c.parts) ::unlink((image + part.suffix).c_str());
            ::rmdir(dir.c_str());
            if (!made) {
                std::printf("skipped: no sparse files of 2^62 bytes in /dev/shm\n");
                continue;
            }
        }
        ASSERT_TRUE(made);
        if (c.says != nullptr) {
            EXPECT_EQ(h, p::kInvalidHandle);
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
            if (h != p::kInvalidHandle) p::CloseFile(h);
            continue;
        }
        ASSERT_NE(h, p::kInvalidHandle) << problem;
        std::uint64_t size = 0;
        EXPECT_TRUE(p::FileSize(h, &size));
        EXPECT_EQ(size, 4096u + 4096u + 100u);
        // Across both seams, and not a byte past the end.
        char seam[9] = {};
        ASSERT_TRUE(p::ReadFileAt(h, seam, 8, 4092));
        EXPECT_STREQ(seam, "AAAABBBB");
        ASSERT_TRUE(p::ReadFileAt(h, seam, 8, 8188));
        EXPECT_STREQ(seam, "BBBBCCCC");
        EXPECT_FALSE(p::ReadFileAt(h, seam, 8, 8290));
        p::CloseFile(h);
    }
}

// The descriptors this process holds open.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// A window reads only its range of the whole (here across a seam of two
// parts), refuses a range outside the whole or empty; closing a window
// leaves the whole open, closing an owning window closes it too.
TEST(ImageParts, WindowsReadTheirRangeAlone) {
    tavtest::TempDir dir;
    const std::string image = dir / "image";
    ASSERT_TRUE(MakeFile(image, 4096, 'A'));
    ASSERT_TRUE(MakeFile(image + ".2", 100, 'B'));
    const std::size_t before = OpenDescriptors();
    std::string problem;
    const p::Handle whole = p::OpenImageParts(image, &problem);
    ASSERT_NE(whole, p::kInvalidHandle) << problem;

    EXPECT_EQ(p::OpenImageWindow(whole, 4000, 197), p::kInvalidHandle);
    EXPECT_EQ(p::OpenImageWindow(whole, 4196, 1), p::kInvalidHandle);
    EXPECT_EQ(p::OpenImageWindow(whole, 10, 0), p::kInvalidHandle);
    EXPECT_EQ(p::OpenOwningWindow(whole, 0, 5000), p::kInvalidHandle);

    const p::Handle window = p::OpenImageWindow(whole, 4090, 10);
    ASSERT_NE(window, p::kInvalidHandle);
    std::uint64_t size = 0;
    EXPECT_TRUE(p::FileSize(window, &size));
    EXPECT_EQ(size, 10u);
    char bytes[11] = {};
    ASSERT_TRUE(p::ReadFileAt(window, bytes, 10, 0));
    EXPECT_STREQ(bytes, "AAAAAABBBB");
    EXPECT_FALSE(p::ReadFileAt(window, bytes, 2, 9));
    p::CloseFile(window);
    ASSERT_TRUE(p::ReadFileAt(whole, bytes, 4, 4094));  // still open

    const p::Handle owning = p::OpenOwningWindow(whole, 4095, 2);
    ASSERT_NE(owning, p::kInvalidHandle);
    char two[3] = {};
    ASSERT_TRUE(p::ReadFileAt(owning, two, 2, 0));
    EXPECT_STREQ(two, "AB");
    p::CloseFile(owning);
    EXPECT_FALSE(p::ReadFileAt(whole, bytes, 4, 0));  // closed with the window
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
