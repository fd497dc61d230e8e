/*
 * Process, file and mount helpers for the tests. Run and RunMerged start a program without a shell
 * and return its exit status, optionally with its output; TempDir, LoopDevice and NtfsMount each
 * undo on destruction what their constructor set up, and NtfsMount waits for its ntfs-3g process
 * to end after unmounting. The rest read /proc and the filesystem to list mounts and describe
 * paths.
 */
#include "support/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavtest {

bool IsRoot() { return ::geteuid() == 0; }

namespace {
int RunImpl(const std::vector<std::string>& argv, std::string* output, bool merge);
}

int Run(const std::vector<std::string>& argv, std::string* output) { return RunImpl(argv, output, false); }
int RunMerged(const std::vector<std::string>& argv, std::string* output) { return RunImpl(argv, output, true); }

namespace {
// Returns the exit status, 127 when exec failed, and -1 when the pipe failed or the child ended by
// a signal.
int RunImpl(const std::vector<std::string>& argv, std::string* output, bool merge) {
    int pipefd[2];
    // O_CLOEXEC drops the pipe's original descriptors at exec, so only the dup2 copies stay open
    // in the program.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        // Without output, stdout goes to /dev/null; stderr joins the pipe only when merging.
        if (output == nullptr) ::dup2(devnull, 1);
        ::dup2(merge ? pipefd[1] : devnull, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    // The parent closes its write end so read sees end of file once the child's side closes, and
    // it reads everything before waitpid so a child that fills the pipe is not left blocked.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A final newline adds no empty line, while empty lines inside are kept: a, newline, newline, b,
// newline gives a, an empty line, b.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's with a unique name and creates the folder.
    char tmpl[] = "/tmp/tavolin-test-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

LoopDevice::LoopDevice(const std::string& image, std::uint32_t sectorSize) {
    std::string out;
    // Strips what losetup prints after the device name; path_ stays empty on failure, and the
    // destructor then detaches nothing.
    if (Run({"losetup", "--find", "--show", "--sector-size", std::to_string(sectorSize), image}, &out) == 0) {
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        path_ = out;
    }
}

LoopDevice::~LoopDevice() {
    if (!path_.empty()) Run({"losetup", "-d", path_});
}

NtfsMount::NtfsMount(const std::string& device, const std::string& mountPoint, bool readOnly,
                     const std::string& options)
    : mountPoint_(mountPoint) {
    std::filesystem::create_directories(mountPoint);
    std::vector<std::string> argv = {"ntfs-3g"};
    // Read-only with options "x" gives -o ro,x; writable with no options passes no -o.
    std::string o = readOnly ? "ro" : "";
    if (!options.empty()) o += (o.empty() ? "" : ",") + options;
    if (!o.empty()) argv.insert(argv.end(), {"-o", o});
    argv.insert(argv.end(), {device, mountPoint});
    ok_ = Run(argv) == 0;
}

namespace {

// The processes whose arguments name `mountPoint`: the ntfs-3g serving it.
std::vector<pid_t> ServersOf(const std::string& mountPoint) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only numeric entries of /proc are processes; cmdline holds arguments separated by NULs.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFile(e.path() / "cmdline");
        std::istringstream args(cmdline);
        bool ntfs = false, names = false;
        for (std::string arg; std::getline(args, arg, '\0');) {
            ntfs = ntfs || arg.find("ntfs-3g") != std::string::npos;
            names = names || arg == mountPoint;
        }
        if (ntfs && names) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace

void NtfsMount::Unmount() {
    if (!ok_) return;
    // A mount of a file returns from umount before its server has closed
    // the file: wait for the server to end, so that the file is free when
    // the next step (often tavolin itself) looks at who holds it.
    const std::vector<pid_t> servers = ServersOf(mountPoint_);
    // Servers are found before umount, while they are still running.
    Run({"umount", mountPoint_});
    // Polls each server every 50 ms for up to 1200 rounds, a minute; kill with signal 0 only
    // checks that the pid exists.
    for (pid_t pid : servers)
        for (int i = 0; i < 1200 && ::kill(pid, 0) == 0; ++i) ::usleep(50 * 1000);
    // Cleared so the destructor's call does nothing after an explicit Unmount.
    ok_ = false;
}

NtfsMount::~NtfsMount() { Unmount(); }

std::vector<std::string> JobMountsOf(const std::string& device) {
    std::vector<std::string> found;
    // The leading space anchors device at the start of a mountinfo field.
    for (const std::string& line : SplitLines(ReadFile("/proc/self/mountinfo")))
        if (line.find("/run/tavolin/mount-") != std::string::npos && line.find(" " + device) != std::string::npos)
            found.push_back(line);
    return found;
}

// Summarises what a path is and which object it is: dev:inode for links, folders, fifos, sockets
// and files, the device number for devices, and the first 64 characters of sha256sum's output, the
// hex digest, for files and block devices.
std::string Describe(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    const std::string inode = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) return "link " + inode + " -> " + std::filesystem::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) return "folder " + inode;
    if (S_ISFIFO(st.st_mode)) return "fifo " + inode;
    if (S_ISSOCK(st.st_mode)) return "socket " + inode;
    if (S_ISCHR(st.st_mode)) return "char device " + std::to_string(st.st_rdev);
    std::string out;
    Run({"sha256sum", path}, &out);
    return (S_ISBLK(st.st_mode) ? "block device " + std::to_string(st.st_rdev) : "file " + inode) + " " +
           out.substr(0, 64);
}

}  // namespace tavtest
