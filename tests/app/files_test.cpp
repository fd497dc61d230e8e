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

// The one door every file the program makes goes through: what may stand
// at its place, what a killed run leaves, and how an image and its checksum
// file change together.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <functional>

#include "bootfix/format_volume.h"
#include "media/media_kit.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "support/cli.h"

namespace {

namespace fs = std::filesystem;
using tav::platform::OutputFault;
using tav::platform::OutputFile;
using tavtest::Describe;

std::vector<std::string> PartialsIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".partial-") != std::string::npos) found.push_back(e.path());
    return found;
}

void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    ::close(fd);
}

// A loop device over a small file of its own, detached on destruction.
struct SmallLoop {
    std::string backing, device;
    explicit SmallLoop(const std::string& file) : backing(file) {
        tavtest::WriteFile(file, std::string(1 << 20, 'L'));
        std::string out;
        if (tavtest::IsRoot() && tavtest::Run({"losetup", "--find", "--show", file}, &out) == 0)
            device = out.substr(0, out.find('\n'));
    }
    ~SmallLoop() {
        if (!device.empty()) tavtest::Run({"losetup", "-d", device});
    }
};

// Places that are not the program's to take, each with what stands there.
struct Place {
    const char* what;
    std::function<std::string(const tavtest::TempDir&)> make;  // the path; "" when it cannot be made here
    OutputFault fault;     // when replacing is asked for
    bool file = false;     // a regular file: without replacing asked for, kExists
    bool folderMade = false;  // a missing folder the rescue media's build makes
    bool blockDevice = false;  // a loop device, made by root (`make` unused)
};

std::vector<Place> ForeignPlaces() {
    return {
        {"a link to a file", [](const tavtest::TempDir& d) { fs::create_symlink(d / "decoy", d / "out"); return d / "out"; },
         OutputFault::kLink},
        {"a relative link to a file",
         [](const tavtest::TempDir& d) { fs::create_symlink("decoy", d / "out"); return d / "out"; }, OutputFault::kLink},
        {"a link to a device",
         [](const tavtest::TempDir& d) { fs::create_symlink("/dev/null", d / "out"); return d / "out"; }, OutputFault::kLink},
        {"a dangling link",
         [](const tavtest::TempDir& d) { fs::create_symlink(d / "nowhere", d / "out"); return d / "out"; }, OutputFault::kLink},
        {"a link to a folder",
         [](const tavtest::TempDir& d) { fs::create_symlink(d / "elsewhere", d / "out"); return d / "out"; },
         OutputFault::kLink},
        {"a FIFO", [](const tavtest::TempDir& d) { ::mkfifo((d / "out").c_str(), 0644); return d / "out"; },
         OutputFault::kNotAFile},
        {"a folder", [](const tavtest::TempDir& d) { fs::create_directory(d / "out"); return d / "out"; },
         OutputFault::kNotAFile},
        {"a socket", [](const tavtest::TempDir& d) { MakeSocket(d / "out"); return d / "out"; }, OutputFault::kNotAFile},
        {"a character device", [](const tavtest::TempDir&) { return std::string("/dev/null"); }, OutputFault::kNotAFile},
        {"a block device", nullptr, OutputFault::kNotAFile, false, false, true},
        {"a path ending in a slash", [](const tavtest::TempDir& d) { return d / "elsewhere/"; }, OutputFault::kNotAFile},
        {"a missing folder", [](const tavtest::TempDir& d) { return d / "none/out"; }, OutputFault::kNoFolder, false, true},
        {"an immutable file",
         [](const tavtest::TempDir& d) {
             tavtest::WriteFile(d / "out", "old");
             return tavtest::Run({"chattr", "+i", d / "out"}) == 0 ? d / "out" : std::string();
         },
         OutputFault::kLocked, true},
        {"a file in an append-only folder",
         [](const tavtest::TempDir& d) {
             fs::create_directory(d / "append");
             tavtest::WriteFile(d / "append/out", "old");
             return tavtest::Run({"chattr", "+a", d / "append"}) == 0 ? d / "append/out" : std::string();
         },
         OutputFault::kLocked},
    };
}

// Everything a test folder and the decoys hold, and the path itself.
std::vector<std::string> Scene(const tavtest::TempDir& d, const std::string& path) {
    std::vector<std::string> scene{Describe(path), Describe("/dev/null")};
    for (const auto& e : fs::recursive_directory_iterator(d.path())) scene.push_back(e.path().string() + " " + Describe(e.path()));
    std::sort(scene.begin(), scene.end());
    return scene;
}

void Unlock(const tavtest::TempDir& d) {
    for (const char* name : {"out", "append/out", "out.xxh128", "append"}) tavtest::Run({"chattr", "-i", "-a", d / name});
}

// Sets each place up in a folder of its own beside a decoy file and a
// decoy folder, with and without replacing asked for, lets `attempt` try
// it, and checks that nothing there changed.
void OnEachForeignPlace(const std::vector<Place>& places,
                        const std::function<void(const Place&, const std::string&, bool)>& attempt) {
    for (const Place& p : places) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (overwrite ? ", replacing asked for" : ""));
            tavtest::TempDir d;
            tavtest::WriteFile(d / "decoy", "decoy bytes");
            fs::create_directory(d / "elsewhere");
            tavtest::WriteFile(d / "elsewhere/kept", "kept");
            std::unique_ptr<SmallLoop> loop;
            if (p.blockDevice) {
                if (!tavtest::IsRoot()) continue;
                loop = std::make_unique<SmallLoop>(d / "backing");
                ASSERT_FALSE(loop->device.empty());
            }
            const std::string path = loop ? loop->device : p.make(d);
            if (path.empty()) continue;  // chattr does not work here
            const std::vector<std::string> before = Scene(d, path);
            attempt(p, path, overwrite);
            EXPECT_EQ(Scene(d, path), before);
            if (loop) {
                EXPECT_TRUE(PartialsIn("/dev").empty());
            }
            Unlock(d);
        }
    }
}

TEST(OutputFiles, OnlyANewNameOrARegularFileIsTaken) {
    OnEachForeignPlace(ForeignPlaces(), [](const Place& p, const std::string& path, bool overwrite) {
        OutputFault fault = OutputFault::kNone;
        EXPECT_EQ(OutputFile::Open(path, overwrite, &fault), nullptr);
        EXPECT_EQ(fault, p.file && !overwrite ? OutputFault::kExists : p.fault);
    });
}

TEST(OutputFiles, ANewNameOrAFileReplacingWhenAskedTakesTheWholeFileInOneStep) {
    struct Case {
        const char* what;
        bool existing, overwrite;
        OutputFault fault;
    } cases[] = {
        {"a new name", false, false, OutputFault::kNone},
        {"a new name, replacing asked for", false, true, OutputFault::kNone},
        {"a file, replacing not asked for", true, false, OutputFault::kExists},
        {"a file, replacing asked for", true, true, OutputFault::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::TempDir d;
        if (c.existing) tavtest::WriteFile(d / "out", "old");
        OutputFault fault = OutputFault::kExists;
        auto out = OutputFile::Open(d / "out", c.overwrite, &fault);
        EXPECT_EQ(fault, c.fault);
        if (c.fault != OutputFault::kNone) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(tavtest::ReadFile(d / "out"), "old");
            EXPECT_TRUE(PartialsIn(d.path()).empty());
            continue;
        }
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(::pwrite(static_cast<int>(out->handle()), "new", 3, 0), 3);
        EXPECT_EQ(tavtest::ReadFile(d / "out"), c.existing ? "old" : "") << "the place waits for the whole file";
        EXPECT_EQ(PartialsIn(d.path()), std::vector<std::string>{out->PartialPath()});
        EXPECT_EQ(out->Place(), OutputFault::kNone);
        out.reset();
        EXPECT_EQ(tavtest::ReadFile(d / "out"), "new");
        EXPECT_TRUE(PartialsIn(d.path()).empty());
    }
}

TEST(OutputFiles, ThePlaceIsJudgedAgainBeforeTheRenameAndTheFolderIsHeld) {
    // What appears at the place while the file is written is not replaced.
    struct Case {
        const char* what;
        bool overwrite;
        std::function<void(const tavtest::TempDir&)> change;
        OutputFault fault;
    } cases[] = {
        {"a link made at a new name", false,
         [](const tavtest::TempDir& d) { fs::create_symlink(d / "decoy", d / "out"); }, OutputFault::kLink},
        {"a file made at a new name", false, [](const tavtest::TempDir& d) { tavtest::WriteFile(d / "out", "x"); },
         OutputFault::kExists},
        {"a file swapped for a link", true,
         [](const tavtest::TempDir& d) {
             fs::remove(d / "out");
             fs::create_symlink(d / "decoy", d / "out");
         },
         OutputFault::kLink},
        {"a file swapped for a FIFO", true,
         [](const tavtest::TempDir& d) {
             fs::remove(d / "out");
             ::mkfifo((d / "out").c_str(), 0644);
         },
         OutputFault::kNotAFile},
        {"a file made immutable", true,
         [](const tavtest::TempDir& d) { tavtest::Run({"chattr", "+i", d / "out"}); }, OutputFault::kLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::TempDir d;
        tavtest::WriteFile(d / "decoy", "decoy bytes");
        if (c.overwrite) tavtest::WriteFile(d / "out", "old");
        OutputFault fault = OutputFault::kNone;
        auto out = OutputFile::Open(d / "out", c.overwrite, &fault);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(::pwrite(static_cast<int>(out->handle()), "new", 3, 0), 3);
        c.change(d);
        const std::string before = Describe(d / "out");
        EXPECT_EQ(out->Place(), c.fault);
        out.reset();
        EXPECT_EQ(Describe(d / "out"), before);
        EXPECT_EQ(tavtest::ReadFile(d / "decoy"), "decoy bytes");
        EXPECT_TRUE(PartialsIn(d.path()).empty());
        Unlock(d);
    }
    // The folder swapped for a link while the file is written: the file
    // still lands in the folder that was judged, nothing in the link's.
    tavtest::TempDir d;
    fs::create_directory(d / "folder");
    fs::create_directory(d / "decoys");
    OutputFault fault = OutputFault::kNone;
    auto out = OutputFile::Open(d / "folder/out", false, &fault);
    ASSERT_NE(out, nullptr);
    fs::rename(d / "folder", d / "judged");
    fs::create_symlink(d / "decoys", d / "folder");
    EXPECT_EQ(out->Place(), OutputFault::kNone);
    out.reset();
    EXPECT_TRUE(fs::is_regular_file(d / "judged/out"));
    EXPECT_TRUE(fs::is_empty(d / "decoys"));
}

TEST(OutputFiles, PartialFilesOfKilledRunsGoWithTheNextRunAndNothingElse) {
    tavtest::TempDir d;
    tavtest::WriteFile(d / "decoy", "decoy bytes");
    // A run killed while it wrote: a real process, SIGKILLed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputFault fault = OutputFault::kNone;
        auto out = OutputFile::Open(d / "out", false, &fault);
        const bool wrote = out && ::pwrite(static_cast<int>(out->handle()), "part", 4, 0) == 4;
        (void)!::write(ready[1], wrote ? "y" : "n", 1);
        for (;;) ::pause();
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(said, 'y');
    const std::vector<std::string> killed = PartialsIn(d.path());
    ASSERT_EQ(killed.size(), 1u);

    // A run still writing holds its own; names that are not partial files
    // of this place, and what is not a regular file, are left alone.
    OutputFault fault = OutputFault::kNone;
    auto living = OutputFile::Open(d / "out", false, &fault);
    ASSERT_NE(living, nullptr);
    const std::vector<std::string> kept = {d / "out.partial-abc", d / "out.partial-abcdefg", d / "other.partial-abcdef",
                                           d / "out.partial-link01", d / "out.partial-fifo01", d / "out.partial-dir001",
                                           d / "out.partial-ab.def"};
    for (const std::string& k : kept) tavtest::WriteFile(k, "not ours");
    fs::remove(d / "out.partial-link01");
    fs::create_symlink(d / "decoy", d / "out.partial-link01");
    fs::remove(d / "out.partial-fifo01");
    ::mkfifo((d / "out.partial-fifo01").c_str(), 0644);
    fs::remove(d / "out.partial-dir001");
    fs::create_directory(d / "out.partial-dir001");
    tavtest::WriteFile(d / "out.partial-ZZ9zz9", "left by a run killed earlier");

    auto next = OutputFile::Open(d / "out", false, &fault);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(fs::exists(killed[0]));
    EXPECT_FALSE(fs::exists(d / "out.partial-ZZ9zz9"));
    EXPECT_TRUE(fs::exists(living->PartialPath())) << "a living run's file stays";
    for (const std::string& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(k))) << k;
    EXPECT_EQ(tavtest::ReadFile(d / "decoy"), "decoy bytes");
    EXPECT_EQ(next->Place(), OutputFault::kNone);
    EXPECT_TRUE(fs::exists(living->PartialPath()));
}

// An image and its checksum file: at the end either the old pair or the
// new pair stands, never an image beside a checksum file of another.
TEST(OutputFiles, AnImageAndItsChecksumFileChangeTogether) {
    struct Case {
        const char* what;
        // After both places were judged, before placing; given the new
        // checksum file's partial path.
        std::function<void(const tavtest::TempDir&, const std::string&)> change;
        OutputFault fault;
        bool oldImage = true;  // an image stands there before
    } cases[] = {
        {"nothing in the way", [](const tavtest::TempDir&, const std::string&) {}, OutputFault::kNone},
        {"nothing in the way, a new image", [](const tavtest::TempDir&, const std::string&) {}, OutputFault::kNone,
         false},
        {"the checksum file made immutable",
         [](const tavtest::TempDir& d, const std::string&) { tavtest::Run({"chattr", "+i", d / "out.xxh128"}); },
         OutputFault::kLocked},
        {"the image made immutable",
         [](const tavtest::TempDir& d, const std::string&) { tavtest::Run({"chattr", "+i", d / "out"}); },
         OutputFault::kLocked},
        {"the checksum file swapped for a link",
         [](const tavtest::TempDir& d, const std::string&) {
             fs::rename(d / "out.xxh128", d / "moved.xxh128");
             fs::create_symlink(d / "moved.xxh128", d / "out.xxh128");
         },
         OutputFault::kLink},
        {"the checksum file swapped for a folder",
         [](const tavtest::TempDir& d, const std::string&) {
             fs::rename(d / "out.xxh128", d / "moved.xxh128");
             fs::create_directory(d / "out.xxh128");
         },
         OutputFault::kNotAFile},
        {"the image swapped for a link",
         [](const tavtest::TempDir& d, const std::string&) {
             fs::rename(d / "out", d / "moved");
             fs::create_symlink(d / "moved", d / "out");
         },
         OutputFault::kLink},
        // The last rename fails once the image is in: the old pair comes back.
        {"the new checksum file gone before its rename",
         [](const tavtest::TempDir&, const std::string& partial) { fs::remove(partial); }, OutputFault::kCannotPlace},
        {"the new checksum file gone before its rename, a new image",
         [](const tavtest::TempDir&, const std::string& partial) { fs::remove(partial); }, OutputFault::kCannotPlace,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::TempDir d;
        if (c.oldImage) tavtest::WriteFile(d / "out", "old image");
        tavtest::WriteFile(d / "out.xxh128", "old sum");
        OutputFault fault = OutputFault::kNone;
        auto image = OutputFile::Open(d / "out", true, &fault);
        ASSERT_NE(image, nullptr);
        auto sum = OutputFile::Beside(*image, ".xxh128", true, &fault);
        ASSERT_NE(sum, nullptr);
        ASSERT_EQ(::pwrite(static_cast<int>(image->handle()), "new image", 9, 0), 9);
        ASSERT_EQ(::pwrite(static_cast<int>(sum->handle()), "new sum", 7, 0), 7);
        c.change(d, sum->PartialPath());
        EXPECT_EQ(OutputFile::PlacePair(*image, *sum), c.fault);
        image.reset();
        sum.reset();
        Unlock(d);
        const bool placed = c.fault == OutputFault::kNone;
        if (placed || c.oldImage) EXPECT_EQ(tavtest::ReadFile(d / "out"), placed ? "new image" : "old image");
        else EXPECT_FALSE(fs::exists(d / "out"));
        EXPECT_EQ(tavtest::ReadFile(fs::is_directory(d / "out.xxh128") ? d / "moved.xxh128" : d / "out.xxh128"),
                  placed ? "new sum" : "old sum");
        EXPECT_TRUE(PartialsIn(d.path()).empty());
    }
}

TEST(OutputFiles, APathBeginningWithADashReachesAToolAsAPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"-vol", "./-vol"},   {"--help", "./--help"}, {"-", "./-"},           {"./-vol", "./-vol"},
        {"/dev/sdb1", "/dev/sdb1"}, {"a-b", "a-b"},   {"dir/-vol", "dir/-vol"}, {"", ""},
    };
    for (const auto& [path, argument] : cases) EXPECT_EQ(tav::platform::PathArgument(path), argument) << path;
}

// The rescue media's output, through the command line: refused before any
// step, with or without --overwrite, and what stood there left as it was.
TEST(OutputFiles, RescueMediaGoesOnlyToANewNameOrAFileItMayReplace) {
    if (!tav::media::FindMediaKit({}).Complete()) GTEST_SKIP() << "the media kit is not installed";
    std::vector<Place> places = ForeignPlaces();
    places.push_back({"a file, replacing not asked for",
                      [](const tavtest::TempDir& d) {
                          tavtest::WriteFile(d / "out", "old iso");
                          return d / "out";
                      },
                      OutputFault::kExists, true});
    std::erase_if(places, [](const Place& p) { return p.folderMade; });
    OnEachForeignPlace(places, [](const Place& p, const std::string& path, bool overwrite) {
        if (overwrite && p.fault == OutputFault::kExists) return;  // that one builds
        std::vector<std::string> args{"make-media", "--output", path};
        if (overwrite) args.insert(args.begin() + 1, "--overwrite");
        std::string out;
        EXPECT_EQ(tavtest::Tavolin(args, &out), 1) << out;
        EXPECT_EQ(out.find("making the rescue media: 4%"), std::string::npos) << "no step ran: " << out;
        EXPECT_NE(out.find(path), std::string::npos) << out;
    });
}

// An image through the command line: refused before anything is written,
// with or without --overwrite, wherever it would replace what is not the
// program's own.
TEST(OutputFiles, AnImageGoesOnlyToANewNameOrAFileItMayReplace) {
    tavtest::TempDir source;
    const std::string volume = tavtest::Blank(source / "volume.img", "16M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--quiet", volume}), 0);
    OnEachForeignPlace(ForeignPlaces(), [&](const Place& p, const std::string& path, bool overwrite) {
        std::vector<std::string> args{"backup", volume, path};
        if (overwrite) args.insert(args.begin() + 1, "--overwrite");
        std::string out;
        EXPECT_EQ(tavtest::Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        if (p.file && !overwrite) {
            EXPECT_NE(out.find("--overwrite"), std::string::npos) << out;
        }
    });
    // The terminal's or a pipe's name is a link: it stays one.
    const std::string stdoutLink = Describe("/dev/stdout");
    std::string out;
    EXPECT_EQ(tavtest::Tavolin({"backup", "--overwrite", volume, "/dev/stdout"}, &out), 1) << out;
    EXPECT_NE(out.find("symbolic link"), std::string::npos) << out;
    EXPECT_EQ(Describe("/dev/stdout"), stdoutLink);
    // A checksum file's place is judged as the image's, before the image is
    // written.
    OnEachForeignPlace(ForeignPlaces(), [&](const Place& p, const std::string& path, bool overwrite) {
        // Only what can be moved to the checksum file's name.
        std::error_code ec;
        if (p.blockDevice || !path.ends_with("/out")) return;
        fs::rename(path, path + ".xxh128", ec);
        if (ec) return;
        std::vector<std::string> args{"backup", volume, path};
        if (overwrite) args.insert(args.begin() + 1, "--overwrite");
        std::string out;
        EXPECT_EQ(tavtest::Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find(path + ".xxh128"), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "no image was written";
        fs::rename(path + ".xxh128", path, ec);
    });
}

// A name beginning with "-" given after "--" is formatted and checked as a
// path, not taken by mkntfs or ntfsfix for an option.
TEST(OutputFiles, AVolumeNamedLikeAnOptionIsFormattedAndCheckedAsAPath) {
    tavtest::TempDir d;
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--quiet", tavtest::Blank(d / "source.img", "16M")}), 0);
    for (const std::string name : {"-vol", "--help"}) {
        SCOPED_TRACE(name);
        tavtest::Blank(d / name, "16M");
        std::string out;
        EXPECT_EQ(tavtest::RunMerged({"env", "-C", d.path(), TAVOLIN_BINARY, "copy", "--", "source.img", name}, &out), 0)
            << out;
        tavtest::ExpectSound(d / name);
    }
    // The formatter and the check below the command line, with such a
    // name relative to the working folder.
    const fs::path start = fs::current_path();
    fs::current_path(d.path());
    tavtest::Blank(d / "-direct", "16M");
    std::string message;
    EXPECT_EQ(tav::FormatVolume("-direct", 4096, &message), 0) << message;
    EXPECT_EQ(tav::DiskCheck("-direct", &message), 0) << message;
    fs::current_path(start);
    tavtest::ExpectSound(d / "-direct");
}

}  // namespace
