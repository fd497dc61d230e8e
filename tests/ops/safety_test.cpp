// Where the data goes: however the paths are named, a copy, backup or
// restore never writes storage that its source lies on, nor storage that is
// mounted or held, nor an image over anything but a regular file; a refusal
// leaves every byte where it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "ops/backup_operation.h"
#include "log/logger.h"
#include "ops/copy_operation.h"
#include "platform/paths.h"
#include "platform/storage.h"
#include "support/cli.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Hash;
using tavtest::Tavolin;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A loop device over a file, possibly over part of it (`size` 0: to its
// end).
class Loop {
public:
    explicit Loop(const std::string& file, std::uint64_t offset = 0, std::uint64_t size = 0) {
        std::string out;
        std::vector<std::string> args{"losetup", "--find", "--show", "--offset", std::to_string(offset)};
        if (size != 0) args.insert(args.end(), {"--sizelimit", std::to_string(size)});
        args.push_back(file);
        if (tavtest::Run(args, &out) == 0) path_ = Trimmed(out);
    }
    ~Loop() {
        if (!path_.empty()) tavtest::Run({"losetup", "-d", path_});
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A mount made in a mount namespace of its own by a shell that stays
// there until this object goes, then unmounts and ends. `command` mounts
// "$1" on "$2".
class ForeignMount {
public:
    ForeignMount(const std::string& command, const std::string& what, const std::string& where) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const std::string script = "mkdir -p \"$2\" && " + command + " && echo ready && read x; umount \"$2\"";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execlp("unshare", "unshare", "--mount", "sh", "-c", script.c_str(), "sh", what.c_str(), where.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        // Told when the mount is there: no waiting for a time.
        std::string line;
        char c = 0;
        while (line != "ready" && ::read(out[0], &c, 1) == 1) line = c == '\n' ? line : line + c;
        ::close(out[0]);
        ready_ = pid_ > 0 && line == "ready";
    }
    ~ForeignMount() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ready_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

// A mount in a mount namespace that no process lives in, kept by a bind
// mount of the namespace onto a file; undone when this object goes.
class LonelyMount {
public:
    LonelyMount(const std::string& command, const std::string& what, const std::string& where, const std::string& keep)
        : where_(where), keep_(keep) {
        fs::create_directories(keep);
        fs::create_directories(where);
        ok_ = tavtest::Run({"mount", "--bind", keep, keep}) == 0 && tavtest::Run({"mount", "--make-private", keep}) == 0;
        tavtest::WriteFile(keep + "/ns", "");
        ok_ = ok_ && tavtest::Run({"unshare", "--mount=" + keep + "/ns", "true"}) == 0;
        ok_ = ok_ && tavtest::Run({"nsenter", "--mount=" + keep + "/ns", "sh", "-c", command, "sh", what, where}) == 0;
    }
    ~LonelyMount() {
        tavtest::Run({"nsenter", "--mount=" + keep_ + "/ns", "umount", where_});
        tavtest::Run({"umount", keep_ + "/ns"});
        tavtest::Run({"umount", keep_});
    }
    bool ok() const { return ok_; }

private:
    std::string where_, keep_;
    bool ok_ = false;
};

class SafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        // A disk with two partitions, the first holding an NTFS volume with
        // a few files, and a separate NTFS image file.
        disk = dir / "disk.img";
        tavtest::Run({"truncate", "-s", "96M", disk});
        ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,40M,7\\n,,7\\n' | sfdisk -q \"$1\"", "table", disk}), 0);
        loop = std::make_unique<tavtest::LoopDisk>(disk, 2);
        ASSERT_TRUE(loop->ok());
        image = dir / "volume.img";
        tavtest::Run({"truncate", "-s", "40M", image});
        for (const std::string& v : {loop->Part(1), image}) {
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", v}), 0);
            tavtest::NtfsMount m(v, dir / "fill");
            ASSERT_TRUE(m.ok());
            ASSERT_EQ(tavtest::Run({"sh", "-c", "head -c 3000000 /dev/urandom > \"$1/a.bin\"; echo hi > \"$1/b.txt\"", "f",
                                    m.path()}),
                      0);
        }
    }
    // Runs tavolin, expecting a refusal that names `because`, and checks
    // that no file involved changed.
    void ExpectRefused(const std::vector<std::string>& args, const std::string& because,
                       const std::vector<std::string>& alsoUntouched = {}) {
        std::map<std::string, std::string> before;
        for (const std::string& f : {disk, image}) before[f] = Hash(f);
        for (const std::string& f : alsoUntouched) before[f] = Hash(f);
        std::string out;
        EXPECT_EQ(Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find(because), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        for (const auto& [f, h] : before) EXPECT_EQ(Hash(f), h) << f << " changed: " << out;
    }
    tavtest::TempDir dir;
    std::string disk, image;
    std::unique_ptr<tavtest::LoopDisk> loop;
};

TEST_F(SafetyTest, StorageSharedWithTheSourceIsRefusedWhateverItsName) {
    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    Loop ofImage(image), again(image), overFirst(disk, 1u << 20), ofBackup(tvb);
    ASSERT_FALSE(ofImage.path().empty());
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"the whole disk that holds the source", {"copy", loop->Part(1), loop->path()}},
        {"a loop device of the source file", {"copy", image, ofImage.path()}},
        {"the file behind the source's loop device", {"copy", ofImage.path(), image}},
        {"another loop device of the same file", {"copy", ofImage.path(), again.path()}},
        {"a loop device over the source partition's range", {"copy", loop->Part(1), overFirst.path()}},
        {"restoring onto the loop device of the image", {"restore", tvb, ofBackup.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.args, "shares storage");
    }
    // Two partitions of one disk share nothing: that copy goes ahead.
    EXPECT_EQ(Tavolin({"copy", "--no-check", loop->Part(1), loop->Part(2)}, &out), 0) << out;
}

TEST_F(SafetyTest, AliasesAndMountsThatNoNameShowsAreRefused) {
    // Each case sets up what it needs, kept until the case ends, and says
    // what to run, why it must be refused and what else must keep its
    // bytes.
    struct Setup {
        std::vector<std::string> args;
        std::string because;
        std::vector<std::string> untouched;
        std::vector<std::shared_ptr<void>> keep;
        bool ok = true;
    };
    auto copyOfImage = [&](const std::string& name) {
        const std::string path = dir / name;
        fs::copy_file(image, path, fs::copy_options::overwrite_existing);
        return path;
    };
    auto loopOf = [](Setup& s, const std::string& file, std::uint64_t offset = 0) {
        auto l = std::make_shared<Loop>(file, offset);
        s.ok = s.ok && !l->path().empty();
        s.keep.push_back(l);
        return l->path();
    };
    // An ext4 image the kernel mounts through a loop device of its own,
    // where `mount` says; the copy onto the image is refused `because`.
    constexpr const char* kLoopMount = "mount -o loop \"$1\" \"$2\"";
    auto kernelMounted = [&](const std::string& name, const std::string& because, const auto& mount) {
        Setup s;
        const std::string file = tavtest::Blank(dir / name, "16M");
        s.ok = tavtest::Run({"mkfs.ext4", "-q", "-F", file}) == 0;
        auto m = mount(file);
        s.ok = s.ok && m->ok();
        s.keep.push_back(m);
        s.args = {"copy", image, file};
        s.because = because;
        s.untouched = {file};
        return s;
    };
    struct Case {
        const char* what;
        std::function<Setup()> setUp;
    } cases[] = {
        {"two loop devices over one deleted file",
         [&] {
             Setup s;
             const std::string file = copyOfImage("deleted.img");
             const std::string a = loopOf(s, file), b = loopOf(s, file);
             fs::remove(file);
             s.args = {"copy", a, b};
             s.because = "shares storage";
             s.untouched = {a};
             return s;
         }},
        {"a loop device with an offset over part of a deleted file",
         [&] {
             Setup s;
             const std::string file = copyOfImage("deleted-part.img");
             const std::string whole = loopOf(s, file), part = loopOf(s, file, 1u << 20);
             fs::remove(file);
             s.args = {"copy", whole, part};
             s.because = "shares storage";
             s.untouched = {whole};
             return s;
         }},
        {"a file whose name holds a newline and its loop device",
         [&] {
             Setup s;
             const std::string file = copyOfImage("line\nbreak.img");
             s.args = {"copy", file, loopOf(s, file)};
             s.because = "shares storage";
             s.untouched = {file};
             return s;
         }},
        {"two loop devices over a file whose name holds a newline",
         [&] {
             Setup s;
             const std::string file = copyOfImage("other\nline.img");
             s.args = {"copy", loopOf(s, file), loopOf(s, file)};
             s.because = "shares storage";
             s.untouched = {file};
             return s;
         }},
        {"an image mounted by ntfs-3g and renamed since",
         [&] {
             Setup s;
             const std::string file = copyOfImage("live.img");
             auto m = std::make_shared<tavtest::NtfsMount>(file, dir / "live");
             s.ok = m->ok();
             s.keep.push_back(m);
             const std::string moved = dir / "moved.img";
             fs::rename(file, moved);
             s.args = {"copy", loop->Part(1), moved};
             s.because = "held open by process";
             s.untouched = {moved};
             return s;
         }},
        {"a loop device over an image mounted by ntfs-3g and renamed since",
         [&] {
             Setup s;
             const std::string file = copyOfImage("live2.img");
             auto m = std::make_shared<tavtest::NtfsMount>(file, dir / "live2");
             s.ok = m->ok();
             s.keep.push_back(m);
             const std::string moved = dir / "moved2.img";
             fs::rename(file, moved);
             s.args = {"copy", loop->Part(1), loopOf(s, moved)};
             s.because = "held open by process";
             s.untouched = {moved};
             return s;
         }},
        {"an image mounted by ntfs-3g in another mount namespace",
         [&] {
             Setup s;
             const std::string file = copyOfImage("elsewhere.img");
             auto m = std::make_shared<ForeignMount>("ntfs-3g \"$1\" \"$2\"", file, dir / "elsewhere");
             s.ok = m->ok();
             s.keep.push_back(m);
             s.args = {"copy", loop->Part(1), file};
             s.because = "mount namespace of process";
             s.untouched = {file};
             return s;
         }},
        {"an image the kernel mounts through its own loop device in another mount namespace",
         [&] {
             return kernelMounted("kernel.img", "mount namespace of process", [&](const std::string& file) {
                 return std::make_shared<ForeignMount>(kLoopMount, file, dir / "kernel");
             });
         }},
        {"an image the kernel mounts through its own loop device in a namespace no process lives in",
         [&] {
             return kernelMounted("lonely.img", "held by another program", [&](const std::string& file) {
                 return std::make_shared<LonelyMount>(kLoopMount, file, dir / "lonely", dir / "ns");
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setup s = c.setUp();
        ASSERT_TRUE(s.ok);
        ExpectRefused(s.args, s.because, s.untouched);
    }
    // Two windows of one deleted file that do not meet share nothing: the
    // loop driver's offset and size limit count, not only its file.
    const std::string halves = copyOfImage("halves.img");
    fs::resize_file(halves, 80u << 20);
    Loop first(halves, 0, 40u << 20), second(halves, 40u << 20);
    ASSERT_FALSE(first.path().empty() || second.path().empty());
    fs::remove(halves);
    const std::string before = Hash(first.path());
    std::string out;
    EXPECT_EQ(Tavolin({"copy", "--no-check", first.path(), second.path()}, &out), 0) << out;
    EXPECT_EQ(Hash(first.path()), before);
    EXPECT_EQ(tavtest::RunMerged({"ntfsfix", "--no-action", second.path()}, &out), 0) << out;
}

TEST_F(SafetyTest, AMountedOrHeldDestinationIsRefusedBeforeFormatting) {
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop->Part(2)}), 0);
    {
        tavtest::NtfsMount mounted(loop->Part(2), dir / "m2");
        ASSERT_TRUE(mounted.ok());
        ExpectRefused({"copy", image, loop->path()}, "is mounted at");  // the disk of a mounted partition
        Loop overSecond(disk, 41u << 20);
        ExpectRefused({"copy", image, overSecond.path()}, "is mounted at");  // the same bytes under another name
    }
    {
        tavtest::NtfsMount mountedFile(image, dir / "mi");
        ASSERT_TRUE(mountedFile.ok());
        Loop ofImage(image);
        ExpectRefused({"copy", loop->Part(1), ofImage.path()}, "is mounted at");  // written through a loop device
    }
    // Another program holds the partition exclusively.
    const int fd = ::open(loop->Part(2).c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(fd, 0);
    ExpectRefused({"copy", image, loop->Part(2)}, "held by another program");
    ::close(fd);
    // Another Tavolin run holds the destination (as a second run started
    // while the first formats finds it), or reads it.
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    for (const bool exclusive : {true, false}) {
        tav::platform::StorageMap map;
        std::string error;
        ASSERT_TRUE(tav::platform::MapStorage(target, &map, &error)) << error;
        auto hold = tav::platform::StorageHold::Take(map, exclusive, &error);
        ASSERT_NE(hold, nullptr) << error;
        const std::string before = Hash(target);
        std::string out;
        EXPECT_EQ(Tavolin({"copy", image, target}, &out), 1) << out;
        EXPECT_NE(out.find("in use by another Tavolin run"), std::string::npos) << out;
        EXPECT_EQ(Hash(target), before);
    }
    std::string out;
    EXPECT_EQ(Tavolin({"copy", "--no-check", image, target}, &out), 0) << out;
}

TEST_F(SafetyTest, AnImageGoesOnlyIntoARegularFileAndReplacesOneOnlyWhenAskedAndComplete) {
    Loop spare(dir / "spare.img");
    ExpectRefused({"backup", image, loop->path()}, "not a regular file");
    ExpectRefused({"backup", image, "/dev/null"}, "not a regular file");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    const std::string first = Hash(tvb);
    EXPECT_EQ(Tavolin({"backup", loop->Part(1), tvb}, &out), 1) << out;
    EXPECT_NE(out.find("--overwrite"), std::string::npos) << out;
    EXPECT_EQ(Hash(tvb), first);

    // A replacement stopped as its transfer starts leaves the old image.
    struct StopAtTransfer : tav::ops::Observer {
        bool stop = false;
        void StepStarted(const std::string& step, const std::string&) override { stop = stop || step == "transfer"; }
        bool StopWanted() override { return stop; }
    } stopper;
    auto op = tav::ops::MakeBackup({loop->Part(1), tvb, true, false});
    const tav::ops::OperationResult stopped = op->Run(stopper);
    EXPECT_EQ(stopped.outcome, tav::ops::Outcome::kStopped) << stopped.text;
    EXPECT_EQ(Hash(tvb), first);
    ASSERT_EQ(Tavolin({"backup", "--overwrite", loop->Part(1), tvb}, &out), 0) << out;
    EXPECT_NE(Hash(tvb), first);
    // Nothing but the image is left in its folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos) << e.path();
}

// Runs the shell script `line` ("$1" is tavolin, "$2" onwards are
// `args`), expecting tavolin's refusal that names `because` and leaves
// every file in `untouched` as it was.
void ExpectStreamRefused(const std::string& line, const std::vector<std::string>& args, const std::string& because,
                         const std::vector<std::string>& untouched) {
    std::map<std::string, std::string> before;
    for (const std::string& f : untouched) before[f] = Hash(f);
    std::vector<std::string> argv{"sh", "-c", line, "sh", TAVOLIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(tavtest::RunMerged(argv, &out), 1) << out;
    EXPECT_NE(out.find(because), std::string::npos) << out;
    for (const auto& [f, h] : before) EXPECT_EQ(Hash(f), h) << f << " changed: " << out;
}

// Standard output (backup IMAGE -) and standard input (restore -) are
// judged by the file or device behind them, as a path would be; a file not
// shared passes, even while the shell that opened it still holds it.
TEST_F(SafetyTest, AStandardStreamIsJudgedByTheStorageBehindIt) {
    Loop ofImage(image);
    ASSERT_FALSE(ofImage.path().empty());
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop->Part(2)}), 0);
    // Each once with the shell gone (exec) and once with the shell that
    // opened the stream waiting, holding it: when that is the source, the
    // source is already refused as written to.
    struct Case {
        const char* name;
        std::string source, out, because, becauseHeld;
    } cases[] = {
        {"the source file, opened without truncating", image, image, "shares storage", "standard output, held open"},
        {"the source partition", loop->Part(1), loop->Part(1), "shares storage", "standard output, held open"},
        {"the disk holding the source partition", loop->Part(1), loop->path(), "shares storage", "standard output, held open"},
        {"a loop device over the source file", image, ofImage.path(), "shares storage", "standard output, held open"},
        {"a mounted partition", image, loop->Part(2), "is mounted at", "is mounted at"},
    };
    tavtest::NtfsMount mounted(loop->Part(2), dir / "m2");
    ASSERT_TRUE(mounted.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectStreamRefused("exec \"$1\" backup \"$2\" - 1<>\"$3\"", {c.source, c.out}, c.because, {disk, image});
        ExpectStreamRefused("\"$1\" backup \"$2\" - 1<>\"$3\"; exit $?", {c.source, c.out}, c.becauseHeld, {disk, image});
    }
    mounted.Unmount();

    // An image sent into a file and read back from it, the shell holding
    // the file the whole time.
    const std::string tvb = dir / "streamed.tvb";
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" backup \"$2\" - > \"$3\"; exit $?", "sh", TAVOLIN_BINARY, image, tvb},
                                 &out),
              0)
        << out;
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "\"$1\" restore --no-check - \"$2\" < \"$3\"; exit $?", "sh", TAVOLIN_BINARY,
                                  target, tvb},
                                 &out),
              0)
        << out;
    // DEST behind standard input, by its own name or another.
    Loop ofTvb(tvb);
    ASSERT_FALSE(ofTvb.path().empty());
    for (const std::string& dest : {tvb, ofTvb.path()}) {
        SCOPED_TRACE(dest);
        ExpectStreamRefused("\"$1\" restore - \"$2\" < \"$3\"; exit $?", {dest, tvb}, "shares storage with standard input", {tvb});
    }
}

// A standard stream closed when tavolin starts is not taken over by a file
// it opens (the log): a command told to use it is refused.
TEST_F(SafetyTest, AClosedStandardStreamIsRefusedAndNothingGoesIntoTheLog) {
    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    const std::string magic = tavtest::ReadFile(tvb).substr(0, 8);
    const std::string log = tav::platform::LogDirectory() + "/" + tav::Logger::kFileName;
    const std::uint64_t logBefore = fs::exists(log) ? fs::file_size(log) : 0;
    ExpectStreamRefused("\"$1\" backup \"$2\" - >&-", {image}, "standard output was closed", {disk, image});
    // What this run added to the log (all of it, if the log was begun again).
    const std::string logged = tavtest::ReadFile(log);
    EXPECT_EQ(logged.substr(logged.size() >= logBefore ? logBefore : 0).find(magic), std::string::npos);
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    ExpectStreamRefused("\"$1\" restore - \"$2\" <&-", {target}, "standard input: it was closed", {target});
}

// Runs `body` in a child process as user `uid`, with XDG_RUNTIME_DIR set
// to `runtime` ("" leaves it unset); true when it returned true.
bool AsUser(uid_t uid, const std::string& runtime, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (runtime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the storage object `file` names as a run would (without asking
// the machine what else reaches it); false when refused.
bool Holds(const std::string& file, bool exclusive, std::unique_ptr<tav::platform::StorageHold>* hold = nullptr) {
    tav::platform::StorageMap map;
    map.path = file;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    map.pieces.push_back({"file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino), 0, UINT64_MAX});
    std::string error;
    auto taken = tav::platform::StorageHold::Take(map, exclusive, &error);
    const bool ok = taken != nullptr;
    if (hold != nullptr) *hold = std::move(taken);
    return ok;
}

constexpr uid_t kUser = 64997;  // a user of nobody's, for the runtime folder's checks

// A folder a user can reach, with files that user can read.
class UserFolder {
public:
    UserFolder() {
        ::chmod(dir_.path().c_str(), 0755);
        for (int i = 0; i < 12; ++i) files_.push_back(tavtest::Blank(dir_ / (std::to_string(i) + ".img"), "1M"));
    }
    const std::vector<std::string>& files() const { return files_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // A folder of `kUser`'s, as its XDG_RUNTIME_DIR.
    std::string Runtime() const {
        const std::string rt = dir_ / "runtime";
        fs::create_directory(rt);
        ::chmod(rt.c_str(), 0700);
        if (::chown(rt.c_str(), kUser, kUser) != 0) return {};
        return rt;
    }

private:
    tavtest::TempDir dir_;
    std::vector<std::string> files_;
};

TEST(StorageLockTest, LocksOfManyObjectsLeaveOneFileAndStillExclude) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    UserFolder folder;
    const std::string runtime = folder.Runtime();
    ASSERT_FALSE(runtime.empty());
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(AsUser(kUser, runtime, [&] {
            for (const std::string& f : folder.files()) {
                std::unique_ptr<tav::platform::StorageHold> held;
                // Held alone, a second hold of it is refused, a shared
                // one as well, and another file is free.
                if (!Holds(f, true, &held) || Holds(f, true) || Holds(f, false)) return false;
                if (!Holds(f == folder.files()[0] ? folder.files()[1] : folder.files()[0], true)) return false;
            }
            std::unique_ptr<tav::platform::StorageHold> a, b;
            return Holds(folder.files()[2], false, &a) && Holds(folder.files()[2], false, &b);  // readers share
        }));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(runtime + "/tavolin")) left.push_back(e.path().filename());
    EXPECT_EQ(left.size(), 1u) << "lock files left: " << ::testing::PrintToString(left);
    EXPECT_EQ(fs::status(runtime + "/tavolin").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(StorageLockTest, ALinkWhereTheLockFileGoesIsNotFollowed) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    UserFolder folder;
    const std::string runtime = folder.Runtime();
    ASSERT_FALSE(runtime.empty());
    ASSERT_TRUE(AsUser(kUser, runtime, [&] { return Holds(folder.files()[0], true); }));  // makes the folder
    std::string lockFile;
    for (const auto& e : fs::directory_iterator(runtime + "/tavolin")) lockFile = e.path();
    ASSERT_FALSE(lockFile.empty());
    // The user's own file a link points at, and a name not there yet in a
    // folder the user may write.
    const std::string victim = folder / "victim";
    tavtest::WriteFile(victim, "keep these bytes");
    ASSERT_EQ(::chown(victim.c_str(), kUser, kUser), 0);
    const std::string open = folder / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chown(open.c_str(), kUser, kUser), 0);
    for (const std::string& target : {victim, open + "/made"}) {
        SCOPED_TRACE(target);
        fs::remove(lockFile);
        fs::create_symlink(target, lockFile);
        EXPECT_FALSE(AsUser(kUser, runtime, [&] { return Holds(folder.files()[1], true); }));
        EXPECT_TRUE(fs::is_symlink(lockFile));
    }
    EXPECT_EQ(tavtest::ReadFile(victim), "keep these bytes");
    EXPECT_FALSE(fs::exists(open + "/made"));
}

TEST(StorageLockTest, TheLockFolderIsOnlyTheUsersOwn) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root to act as another user";
    UserFolder folder;
    // Without XDG_RUNTIME_DIR the folder has a name anyone can foresee.
    const std::string predictable = "/tmp/tavolin-" + std::to_string(kUser);
    fs::remove_all(predictable);
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), kUser, kUser), 0);
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder of the user's", [&] { fs::create_directory_symlink(elsewhere, predictable); }},
        {"another user's folder", [&] { fs::create_directory(predictable); ::chmod(predictable.c_str(), 0777); }},
        {"a file", [&] { tavtest::WriteFile(predictable, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        EXPECT_FALSE(AsUser(kUser, "", [&] { return Holds(folder.files()[0], true); }));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        fs::remove_all(predictable);
    }
    // Missing, it is made the user's own, for the user alone.
    EXPECT_TRUE(AsUser(kUser, "", [&] { return Holds(folder.files()[0], true); }));
    struct stat st {};
    ASSERT_EQ(::lstat(predictable.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::remove_all(predictable);
}

// Reads the run records of an image as the format lays them out: the byte
// each run's record starts at.
std::vector<std::size_t> RunRecordOffsets(const std::string& bytes) {
    std::vector<std::size_t> at;
    for (std::size_t pos = 40; pos + 40 <= bytes.size();) {
        at.push_back(pos);
        std::uint64_t runBytes = 0;
        std::uint32_t dataBytes = 0;
        std::memcpy(&runBytes, bytes.data() + pos + 8, 8);
        std::memcpy(&dataBytes, bytes.data() + pos + 24, 4);
        pos += 40 + (dataBytes != 0 ? runBytes : 0);
    }
    return at;
}

TEST_F(SafetyTest, AChangedOrShortenedImageIsFoundBeforeAnythingIsWritten) {
    const std::string tvb = dir / "backup.tvb";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    // xxhsum, not Tavolin, vouches for the pair.
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && xxhsum -c backup.tvb.xxh128", "check", dir.path()}, &out), 0)
        << out;
    // Edited as an image of the first format (the backup's clear bytes),
    // whose only proof is its checksum file, made again by xxhsum.
    const std::string good = tavtest::ClearBytesOf(tvb);
    tavtest::WriteFile(tvb, good);
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && xxhsum -H2 backup.tvb > backup.tvb.xxh128", "sum", dir.path()}, &out), 0)
        << out;
    const std::vector<std::size_t> runs = RunRecordOffsets(good);
    ASSERT_GT(runs.size(), 3u);
    std::string flipped = good, renumbered = good;
    flipped[runs[2] + 40 + 100] ^= 0x01;  // a byte of file data
    renumbered[runs[2]] ^= 0x01;           // the file record a run belongs to
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut between two runs", good.substr(0, runs.back())},
        {"cut inside a run", good.substr(0, runs[2] + 40 + 10)},
        {"a data byte changed", flipped},
        {"a record number changed", renumbered},
    };
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    const std::string blank = Hash(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavtest::WriteFile(tvb, c.bytes);
        EXPECT_EQ(Tavolin({"probe", tvb}, &out), 1) << out;
        EXPECT_EQ(Tavolin({"restore", tvb, target}, &out), 1) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        EXPECT_EQ(Hash(target), blank);
    }
    // An image from before checksums restores, with a warning.
    tavtest::WriteFile(tvb, good);
    fs::remove(tvb + ".xxh128");
    EXPECT_EQ(Tavolin({"restore", "--no-check", tvb, target}, &out), 0) << out;
    EXPECT_NE(out.find("completeness cannot be proven"), std::string::npos) << out;
}

TEST_F(SafetyTest, AnInterruptedCopyIsMarkedAndNotTakenAsASource) {
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    struct StopAtTransfer : tav::ops::Observer {
        bool stop = false;
        void StepStarted(const std::string& step, const std::string&) override { stop = stop || step == "transfer"; }
        bool StopWanted() override { return stop; }
    } stopper;
    auto op = tav::ops::MakeCopy({image, target, true, true, false, true, "", false});
    EXPECT_EQ(op->Run(stopper).outcome, tav::ops::Outcome::kStopped);
    // ntfs-3g's own tool sees the mark, or, when the stop came between the
    // writes of $MFT and of $MFTMirr, refuses the volume as inconsistent:
    // either way it is not taken for a sound volume.
    std::string out;
    tavtest::RunMerged({"ntfsinfo", "-m", target}, &out);
    EXPECT_TRUE(out.find("scheduled for check") != std::string::npos ||
                out.find("$MFTMirr does not match $MFT") != std::string::npos)
        << out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"backup", target, dir / "x.tvb"},
                                                 std::vector<std::string>{"copy", target, dir / "y.img"}}) {
        EXPECT_EQ(Tavolin(args, &out), 1) << out;
        EXPECT_NE(out.find("marked for a check"), std::string::npos) << out;
    }
    EXPECT_EQ(Tavolin({"scan", target}, &out), 1) << out;
    // A finished copy carries the source's own flags.
    EXPECT_EQ(Tavolin({"copy", "--no-check", image, target}, &out), 0) << out;
    EXPECT_EQ(tavtest::RunMerged({"ntfsinfo", "-m", target}, &out), 0) << out;
    EXPECT_EQ(out.find("scheduled for check"), std::string::npos) << out;
}

TEST_F(SafetyTest, AnInconsistentOrShortSourceIsRefusedBeforeTheDestinationIsTouched) {
    const std::string target = tavtest::Blank(dir / "target.img", "40M");
    const std::string blank = Hash(target);
    std::string out;
    // $MFTMirr's copy of record 2 changed inside its bytes in use.
    const std::string damaged = dir / "mirror.img";
    fs::copy_file(image, damaged);
    {
        std::string bytes = tavtest::ReadFile(damaged);
        std::uint64_t mirrorLcn = 0;
        std::memcpy(&mirrorLcn, bytes.data() + 0x38, 8);
        bytes[mirrorLcn * 4096 + 2 * 1024 + 0x60] ^= 0x5A;
        tavtest::WriteFile(damaged, bytes);
    }
    tavtest::RunMerged({"ntfsfix", "--no-action", damaged}, &out);
    EXPECT_NE(out.find("does not match"), std::string::npos) << "ntfsfix should see it too: " << out;
    EXPECT_EQ(Tavolin({"copy", damaged, target}, &out), 1) << out;
    EXPECT_NE(out.find("$MFTMirr does not match $MFT"), std::string::npos) << out;
    EXPECT_EQ(Hash(target), blank);
    EXPECT_EQ(Tavolin({"copy", "--force", "--no-check", damaged, target}, &out), 0) << out;

    // A file shorter than the volume its boot sector describes.
    const std::string shortened = dir / "short.img";
    tavtest::WriteFile(shortened, tavtest::ReadFile(image).substr(0, 30u << 20));
    const std::string before = Hash(target);
    EXPECT_EQ(Tavolin({"copy", shortened, target}, &out), 1) << out;
    EXPECT_NE(out.find("shorter than"), std::string::npos) << out;
    EXPECT_EQ(Hash(target), before);
}

// xxhsum, not Tavolin, says whether the checksum file `sum` (in `folder`,
// naming its image there) matches.
bool PairMatches(const std::string& folder, const std::string& sum) {
    std::string out;
    return tavtest::RunMerged({"sh", "-c", "cd \"$1\" && xxhsum -c \"$2\"", "check", folder, sum}, &out) == 0;
}

std::vector<std::string> PartialsBeside(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".partial-") != std::string::npos) found.push_back(e.path());
    return found;
}

// A checksum file's place that cannot be taken is found before the image
// is written, and the previous image and its checksum file stay a pair.
TEST_F(SafetyTest, AReplacedImageKeepsItsPairWhenTheChecksumFileCannotBePlaced) {
    const std::string tvb = dir / "backup.tvb", sum = tvb + ".xxh128";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    fs::copy_file(sum, dir / "saved.xxh128");
    fs::create_directory(dir / "elsewhere");
    fs::copy_file(sum, dir / "elsewhere/decoy.xxh128");
    const std::string old = Hash(tvb);
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here
    } cases[] = {
        {"a folder", [&] { return fs::remove(sum) && fs::create_directory(sum); }},
        {"an immutable file", [&] { return tavtest::Run({"chattr", "+i", sum}) == 0; }},
        {"an append-only file", [&] { return tavtest::Run({"chattr", "+a", sum}) == 0; }},
        {"a link to a matching copy elsewhere",
         [&] { return fs::remove(sum), fs::create_symlink(dir / "elsewhere/decoy.xxh128", sum), true; }},
        {"a dangling link", [&] { return fs::remove(sum), fs::create_symlink(dir / "elsewhere/none", sum), true; }},
        {"a FIFO", [&] { return fs::remove(sum) && ::mkfifo(sum.c_str(), 0644) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make()) continue;
        const std::string before = tavtest::Describe(sum), decoy = tavtest::Describe(dir / "elsewhere/decoy.xxh128");
        EXPECT_EQ(Tavolin({"backup", "--overwrite", loop->Part(1), tvb}, &out), 1) << out;
        EXPECT_NE(out.find(sum), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        EXPECT_EQ(out.find("backup finished"), std::string::npos) << out;
        EXPECT_EQ(Hash(tvb), old);
        EXPECT_EQ(tavtest::Describe(sum), before);
        EXPECT_EQ(tavtest::Describe(dir / "elsewhere/decoy.xxh128"), decoy);
        EXPECT_TRUE(PairMatches(dir.path(), fs::is_regular_file(sum) ? "backup.tvb.xxh128" : "saved.xxh128"));
        EXPECT_TRUE(PartialsBeside(dir.path()).empty());
        tavtest::Run({"chattr", "-i", "-a", sum});
        fs::remove_all(sum);
        fs::copy_file(dir / "saved.xxh128", sum);
    }
}

// Between the judging of the places and the renames, what changes there is
// judged again: the previous pair stays whole. A folder swapped for a link
// meanwhile does not send the image anywhere else.
TEST_F(SafetyTest, APairIsPlacedOnlyWhereItWasJudged) {
    fs::create_directory(dir / "images");
    fs::create_directory(dir / "decoys");
    const std::string tvb = dir / "images/backup.tvb", sum = tvb + ".xxh128";
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    const std::string old = Hash(tvb);
    struct AtStep : tav::ops::Observer {
        std::string step;
        std::function<void()> act;
        void StepStarted(const std::string& s, const std::string&) override {
            if (s == step) act();
        }
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"the checksum file made immutable", [&] { tavtest::Run({"chattr", "+i", sum}); },
         [&] { tavtest::Run({"chattr", "-i", sum}); }},
        {"the image made immutable", [&] { tavtest::Run({"chattr", "+i", tvb}); },
         [&] { tavtest::Run({"chattr", "-i", tvb}); }},
        {"the image swapped for a link to itself",
         [&] {
             fs::rename(tvb, dir / "images/moved.tvb");
             fs::create_symlink("moved.tvb", tvb);
         },
         [&] {
             fs::remove(tvb);
             fs::rename(dir / "images/moved.tvb", tvb);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtStep observer;
        observer.step = "place";
        observer.act = c.change;
        auto op = tav::ops::MakeBackup({loop->Part(1), tvb, true, false});
        const tav::ops::OperationResult r = op->Run(observer);
        EXPECT_EQ(r.outcome, tav::ops::Outcome::kFailed) << r.text;
        EXPECT_NE(r.text.find("could not both be put in place"), std::string::npos) << r.text;
        EXPECT_TRUE(PairMatches(dir / "images", "backup.tvb.xxh128"));
        EXPECT_TRUE(PartialsBeside(dir / "images").empty());
        c.undo();
        EXPECT_EQ(Hash(tvb), old);
    }
    // The folder moved away and a link to a decoy folder put in its place
    // while the transfer runs.
    AtStep observer;
    observer.step = "transfer";
    observer.act = [&] {
        fs::rename(dir / "images", dir / "judged");
        fs::create_symlink(dir / "decoys", dir / "images");
    };
    auto op = tav::ops::MakeBackup({loop->Part(1), tvb, true, false});
    const tav::ops::OperationResult r = op->Run(observer);
    EXPECT_EQ(r.outcome, tav::ops::Outcome::kDone) << r.text;
    EXPECT_TRUE(fs::is_empty(dir / "decoys"));
    EXPECT_NE(Hash(dir / "judged/backup.tvb"), old);
    EXPECT_TRUE(PairMatches(dir / "judged", "backup.tvb.xxh128"));
}

// What a killed backup leaves (its partial files, no longer locked by
// anyone) goes with the next backup of that image.
TEST_F(SafetyTest, PartialFilesOfAKilledBackupGoWithTheNextOne) {
    const std::string tvb = dir / "backup.tvb";
    const std::vector<std::string> left = {tvb + ".partial-k1LLed", tvb + ".xxh128.partial-Qz09aB"};
    for (const std::string& f : left) tavtest::WriteFile(f, std::string(4096, 'p'));
    tavtest::WriteFile(dir / "other.tvb.partial-k1LLed", "not this image's");
    std::string out;
    ASSERT_EQ(Tavolin({"backup", image, tvb}, &out), 0) << out;
    for (const std::string& f : left) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(tavtest::ReadFile(dir / "other.tvb.partial-k1LLed"), "not this image's");
    EXPECT_TRUE(PairMatches(dir.path(), "backup.tvb.xxh128"));
}

}  // namespace
