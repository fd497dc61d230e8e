// Boot repair of volumes that hold links where it works: a symbolic link
// made through ntfs-3g (absolute, or relative and climbing out of the
// mount), a junction and an NTFS symbolic link (reparse points set with
// setfattr, which ntfs-3g resolves through its .NTFS-3G folder), a reparse
// point of a tag nobody knows, and a link loop; on every path the repair
// reads or writes, on the copy and on the source disk's system partition.
// Each link leads to a decoy copy of what it replaced, in a folder of this
// machine: the run must fail naming the link, the decoys keep their bytes
// and inodes, and no job mount or staging folder is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "bootfix/boot_files.h"
#include "platform/confined_tree.h"
#include "support/hive_file.h"
#include "support/loop_disk.h"
#include "support/system.h"
#include "support/windows_fixture.h"

namespace {

namespace fs = std::filesystem;

enum class Link { kAbsolute, kRelative, kJunction, kNtfsSymlink, kUnknownReparse, kLoop };

struct Case {
    const char* path;  // inside the volume
    Link link;
    bool onSource;     // on the source disk's system partition, else on the copy
};

std::string Utf16Bytes(const std::string& text) {
    std::string out;
    for (char c : text) out += {c, '\0'};
    return out;
}

std::string Le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The reparse data of a link of `kind` to the Windows path `target`.
std::string ReparseData(Link kind, const std::string& target) {
    const std::string name = Utf16Bytes(target), nul("\0\0", 2);
    std::string buffer;
    std::uint32_t tag = 0x8000FFFF;  // a Microsoft tag nobody has given a meaning
    if (kind == Link::kNtfsSymlink) {
        tag = 0xA000000C;
        buffer = Le(0, 2) + Le(name.size(), 2) + Le(name.size(), 2) + Le(name.size(), 2) + Le(0, 4) + name + name;
    } else if (kind == Link::kJunction) {
        tag = 0xA0000003;
        buffer = Le(0, 2) + Le(name.size(), 2) + Le(name.size() + 2, 2) + Le(name.size(), 2) + name + nul + name + nul;
    } else {
        buffer = "tavolin!";
    }
    return Le(tag, 4) + Le(buffer.size(), 2) + Le(0, 2) + buffer;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Every name below `root` with its inode and bytes (a link: its target).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            const std::string bytes = tavtest::ReadFile(e.path());
            what += std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(e.path()).string();
        out[e.path().string()] = what;
    }
    return out;
}

// The job folders (mounts, staging) of every run on this machine.
std::set<std::string> JobFolders() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/run/tavolin", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("mount-", 0) == 0 || name.rfind("bootset-", 0) == 0 || name.rfind("bootsource-", 0) == 0)
            out.insert(e.path().string());
    }
    return out;
}

bool IsFolder(const std::string& path) {
    const std::string leaf = fs::path(path).filename().string();
    return leaf != "bootmgr" && leaf != "BCD" && leaf != "SYSTEM" && leaf != "SOFTWARE";
}

class HostileVolume : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        std::string error;
        templ = dir / "template";
        ASSERT_TRUE(tavtest::MakeBootTemplate(templ, &error)) << error;
        fs::create_directories(templ + "/EFI/Microsoft/Boot");
        fs::copy_file(templ + "/Boot/BCD", templ + "/EFI/Microsoft/Boot/BCD");
        // The copy: one partition holding a Windows.
        destImage = dir / "dest.img";
        tavtest::Run({"truncate", "-s", "48M", destImage});
        ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,,7,*\\n' | sfdisk -q \"$1\"", "t", destImage}), 0);
        dest = std::make_unique<tavtest::LoopDisk>(destImage, 1);
        ASSERT_TRUE(dest->ok());
        fs::create_directories(dir / "w1");
        ASSERT_TRUE(tavtest::MakeWindowsVolume(dest->Part(1), std::string(12, 'D'), dir / "w1", 1000, &error)) << error;
        if (GetParam().onSource) {
            // The source disk: an active system partition with a boot set, then its Windows.
            sourceImage = dir / "source.img";
            tavtest::Run({"truncate", "-s", "80M", sourceImage});
            ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,20M,7,*\\n,,7\\n' | sfdisk -q \"$1\"", "t",
                                    sourceImage}),
                      0);
            source = std::make_unique<tavtest::LoopDisk>(sourceImage, 2);
            ASSERT_TRUE(source->ok());
            fs::create_directories(dir / "w2");
            ASSERT_TRUE(tavtest::MakeWindowsVolume(source->Part(2), std::string(12, 'S'), dir / "w2", 1000, &error)) << error;
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", source->Part(1)}), 0);
            tavtest::NtfsMount m(source->Part(1), dir / "fill");
            ASSERT_TRUE(m.ok());
            ASSERT_EQ(tavtest::Run({"cp", "-r", templ + "/.", m.path()}), 0);
        }
        Plant();
    }

    // Replaces the case's path with a link to a decoy copy of what stood
    // there, in a folder of this machine.
    void Plant() {
        const Case c = GetParam();
        const std::string volume = c.onSource ? source->Part(1) : dest->Part(1);
        decoys = dir / "decoys";
        fs::create_directories(decoys);
        const std::string leaf = fs::path(c.path).filename().string();
        const std::string decoy = decoys + "/" + leaf;
        tavtest::NtfsMount m(volume, dir / "plant");
        ASSERT_TRUE(m.ok());
        const std::string at = m.path() + "/" + c.path;
        fs::create_directories(fs::path(at).parent_path());
        if (fs::exists(at)) {
            ASSERT_EQ(tavtest::Run({"cp", "-r", at, decoy}), 0);
        } else if (fs::exists(templ + "/" + c.path)) {
            ASSERT_EQ(tavtest::Run({"cp", "-r", templ + "/" + c.path, decoy}), 0);
        } else {
            fs::create_directories(decoy);
        }
        tavtest::WriteFile(decoys + "/bystander", "a file of this machine");
        fs::remove_all(at);
        const bool folder = IsFolder(c.path);
        std::string relative;
        switch (c.link) {
            case Link::kAbsolute: fs::create_symlink(decoy, at); break;
            case Link::kRelative:
                // Up from the job mount (/run/tavolin/mount-X) to the root, then down to the decoy.
                for (long i = 0; i < 3 + std::count(c.path, c.path + std::strlen(c.path), '/'); ++i) relative += "../";
                fs::create_symlink(relative + decoy.substr(1), at);
                break;
            case Link::kLoop: fs::create_symlink("..", at); break;
            default: {
                // ntfs-3g shows "\??\C:\X" as <mount>/.NTFS-3G/C:/X: that
                // folder leads to the decoys.
                fs::create_directories(m.path() + "/.NTFS-3G");
                if (!fs::exists(m.path() + "/.NTFS-3G/C:")) fs::create_symlink(decoys, m.path() + "/.NTFS-3G/C:");
                // A junction is always a folder, even where a file belongs.
                if (folder || c.link == Link::kJunction) fs::create_directories(at);
                else tavtest::WriteFile(at, "");
                ASSERT_EQ(tavtest::Run({"setfattr", "-h", "-n", "system.ntfs_reparse_data", "-v",
                                        Hex(ReparseData(c.link, "\\??\\C:\\" + leaf)), at}),
                          0);
            }
        }
    }

    // Runs the repair under strace, which tells the folders the run itself
    // made (other runs on this machine make theirs at the same time).
    int Run(std::string* out, std::vector<std::string>* made) {
        const std::string trace = dir / "trace";
        std::vector<std::string> argv{"strace", "-f", "-b", "execve", "-qq", "-e", "trace=mkdir,mkdirat", "-o", trace,
                                      "-E", "XDG_DATA_HOME=" + dir / "nodata", TAVOLIN_BINARY, "bootfix"};
        if (GetParam().onSource) argv.insert(argv.end(), {"--source", source->Part(2)});
        else argv.insert(argv.end(), {"--boot-template", templ});
        argv.push_back(dest->Part(1));
        const int status = tavtest::RunMerged(argv, out);
        for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile(trace))) {
            const std::size_t at = line.find("\"/run/tavolin/");
            if (at == std::string::npos || line.find(") = 0") == std::string::npos) continue;
            made->push_back(line.substr(at + 1, line.find('"', at + 1) - at - 1));
        }
        return status;
    }

    tavtest::TempDir dir;
    std::string templ, destImage, sourceImage, decoys;
    std::unique_ptr<tavtest::LoopDisk> dest, source;
};

TEST_P(HostileVolume, TheLinkIsRefusedNamedAndNothingOutsideIsTouched) {
    const Case c = GetParam();
    const auto before = Snapshot(decoys);
    std::string out;
    std::vector<std::string> made;
    const int status = Run(&out, &made);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("boot set: placed"), std::string::npos) << out;
    EXPECT_NE(out.find(c.path), std::string::npos) << "the message names the link: " << out;
    EXPECT_NE(out.find("link"), std::string::npos) << "and says what it is: " << out;
    EXPECT_EQ(Snapshot(decoys), before) << "a file of this machine changed";
    EXPECT_TRUE(tavtest::JobMountsOf(dest->path()).empty());
    if (source) {
        EXPECT_TRUE(tavtest::JobMountsOf(source->path()).empty());
    }
    // Links where Windows keeps Windows and System32 are seen before anything is mounted.
    const std::string path = c.path;
    if (path != "Windows" && path != "Windows/System32") {
        EXPECT_FALSE(made.empty()) << "the run made no job folder: " << out;
    }
    for (const std::string& f : made) EXPECT_FALSE(fs::exists(f)) << f << " was left behind";
    if (c.onSource) {
        // Nothing read through the link reached the copy.
        tavtest::NtfsMount m(dest->Part(1), dir / "check", true);
        ASSERT_TRUE(m.ok());
        EXPECT_FALSE(fs::exists(m.path() + "/bootmgr"));
        EXPECT_FALSE(fs::exists(m.path() + "/Boot"));
    }
}

std::vector<Case> Cases() {
    std::vector<Case> out;
    const Link kinds[] = {Link::kAbsolute, Link::kRelative, Link::kJunction, Link::kNtfsSymlink, Link::kUnknownReparse};
    for (const char* path : {"bootmgr", "Boot", "Boot/BCD", "EFI", "EFI/Microsoft/Boot/BCD", "Windows", "Windows/System32",
                             "Windows/System32/config", "Windows/System32/config/SYSTEM",
                             "Windows/System32/config/SOFTWARE"})
        for (Link k : kinds) out.push_back({path, k, false});
    for (const char* path : {"bootmgr", "Boot", "Boot/BCD", "EFI", "EFI/Microsoft/Boot/BCD"})
        for (Link k : kinds) out.push_back({path, k, true});
    out.push_back({"Boot/a", Link::kLoop, true});
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* kinds[] = {"Absolute", "Relative", "Junction", "NtfsSymlink", "UnknownReparse", "Loop"};
    std::string name = std::string(info.param.onSource ? "Source_" : "Copy_") + info.param.path + "_" +
                       kinds[static_cast<int>(info.param.link)];
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Links, HostileVolume, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

namespace {

// A stop (SIGTERM to the program) while the boot set is placed, file after
// file, into the copy: the run ends stopped, and the job mount and the
// staging folder go. The set is far too big to be placed before the stop
// arrives; the test waits for the placing to be seen under way, not for
// any time.
TEST(HostileVolumeStop, ASigtermDuringALongPlacementEndsItAndCleansUp) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
    tavtest::TempDir dir;
    std::string error;
    const std::string templ = dir / "template";
    ASSERT_TRUE(tavtest::MakeBootTemplate(templ, &error)) << error;
    for (int d = 0; d < 40; ++d) {
        const std::string folder = templ + "/Boot/many" + std::to_string(1000 + d);
        fs::create_directories(folder);
        for (int f = 0; f < 150; ++f) tavtest::WriteFile(folder + "/f" + std::to_string(f), "x");
    }
    const std::string image = dir / "dest.img";
    tavtest::Run({"truncate", "-s", "48M", image});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,,7,*\\n' | sfdisk -q \"$1\"", "t", image}), 0);
    tavtest::LoopDisk disk(image, 1);
    ASSERT_TRUE(disk.ok());
    fs::create_directories(dir / "w");
    ASSERT_TRUE(tavtest::MakeWindowsVolume(disk.Part(1), std::string(12, 'D'), dir / "w", 1000, &error)) << error;
    const std::set<std::string> jobsBefore = JobFolders();

    const std::string log = dir / "out.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(TAVOLIN_BINARY, TAVOLIN_BINARY, "bootfix", "--boot-template", templ.c_str(), disk.Part(1).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Under way: a job mount of the copy already holds the first folders of the set.
    bool underWay = false, ended = false;
    std::string jobMount;
    int status = 0;
    while (!underWay && !ended) {
        for (const std::string& line : tavtest::JobMountsOf(disk.path())) {
            std::istringstream fields(line);
            std::string field, mountPoint;
            for (int i = 0; i < 5 && fields >> field; ++i) mountPoint = field;
            if (!underWay && fs::exists(mountPoint + "/Boot/many1000")) {
                underWay = true;
                jobMount = line;
            }
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!underWay && !ended) ::usleep(20000);
    }
    ASSERT_TRUE(underWay) << "the run ended before placing: " << tavtest::ReadFile(log);
    ::kill(pid, SIGTERM);
    // The job mount runs no program, set-user-ID or not, and opens no device node.
    for (const char* option : {"nosuid", "nodev", "noexec"})
        EXPECT_NE(jobMount.find(option), std::string::npos) << option << " in " << jobMount;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string out = tavtest::ReadFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    EXPECT_EQ(out.find("boot set: placed"), std::string::npos) << out;
    EXPECT_TRUE(tavtest::JobMountsOf(disk.path()).empty());
    // No staging folder holding the set is left (other runs' folders come and go meanwhile).
    for (const std::string& f : JobFolders())
        EXPECT_FALSE(!jobsBefore.count(f) && fs::exists(f + "/Boot/many1000")) << f << " was left behind";
    // The set was not all placed.
    tavtest::NtfsMount m(disk.Part(1), dir / "check", true);
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(fs::exists(m.path() + "/Boot/many1039/f149"));
}

}  // namespace

namespace {

// A FAT system partition has no links, but its long names can hold what a
// name on this machine must not: "..", separators. What mtools takes from it
// stays in the staging folder as plain files and folders.
TEST(HostileVolumeFat, NamesOfAFatBootSetStayInsideTheStagingFolder) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "reads a partition as root";
    tavtest::TempDir dir;
    const std::string fat = dir / "esp.img";
    tavtest::Run({"truncate", "-s", "34M", fat});
    ASSERT_EQ(tavtest::Run({"mkfs.fat", fat}), 0);
    const std::vector<std::string> mtools{"env", "MTOOLS_SKIP_CHECK=1"};
    auto m = [&](std::vector<std::string> args) {
        args.insert(args.begin(), mtools.begin(), mtools.end());
        return tavtest::Run(args);
    };
    ASSERT_EQ(m({"mmd", "-i", fat, "::/Boot"}), 0);
    tavtest::WriteFile(dir / "BCD", "the store");
    ASSERT_EQ(m({"mcopy", "-i", fat, dir / "BCD", "::/Boot/BCD"}), 0);
    // Long names that become "..", "/" and "../../../x" once rewritten on the disk.
    const std::vector<std::pair<std::string, std::string>> names{
        {"qq zz", ".."}, {"rr zz", "/"}, {"ss zz tt uu", "../../../x"}};
    for (const auto& [name, hostile] : names) {
        tavtest::WriteFile(dir / "payload", "payload of " + hostile);
        ASSERT_EQ(m({"mcopy", "-i", fat, dir / "payload", "::/Boot/" + name}), 0);
    }
    std::string bytes = tavtest::ReadFile(fat);
    for (const auto& [name, hostile] : names) {
        // A long-name entry holds 13 characters at bytes 1, 14 and 28: the
        // name, a NUL, then 0xFFFF.
        const std::size_t entry = bytes.find(Utf16Bytes(name.substr(0, 5)));
        ASSERT_NE(entry, std::string::npos) << name;
        std::string chars = Utf16Bytes(hostile) + std::string(2, '\0');
        ASSERT_LE(chars.size(), 26u);
        chars.resize(26, '\xFF');
        bytes.replace(entry - 1 + 1, 10, chars.substr(0, 10));
        bytes.replace(entry - 1 + 14, 12, chars.substr(10, 12));
        bytes.replace(entry - 1 + 28, 4, chars.substr(22, 4));
    }
    tavtest::WriteFile(fat, bytes);
    std::string listing;
    tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", fat, "::/Boot"}, &listing);
    ASSERT_NE(listing.find(" ../../../x"), std::string::npos) << "the crafted names are on the disk: " << listing;
    fs::create_directories(dir / "decoy");
    tavtest::WriteFile(dir / "decoy/keep", "a file of this machine");
    const auto before = Snapshot(dir / "decoy");

    std::string error, problem;
    auto staging = tav::platform::ConfinedTree::Scratch("bootsource", &error);
    ASSERT_TRUE(staging) << error;
    const std::string root = staging->root();
    const std::string parent = fs::path(root).parent_path();
    const bool taken = tav::TakeBootSet(fat, *staging, &problem);
    // Whatever was taken is plain files and folders below the staging folder.
    std::vector<std::string> files;
    EXPECT_TRUE(tav::ListFiles(*staging, tav::kSelectAll, &files, &error)) << error;
    if (taken) {
        EXPECT_EQ(tavtest::ReadFile(root + "/Boot/BCD"), "the store");
    }
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_TRUE(e.is_regular_file() || e.is_directory()) << e.path();
    EXPECT_FALSE(fs::exists(parent + "/x"));
    EXPECT_FALSE(fs::exists(fs::path(parent).parent_path() / "x"));
    EXPECT_EQ(Snapshot(dir / "decoy"), before);
    staging.reset();
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
