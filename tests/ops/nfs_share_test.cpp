// Images kept on an NFS export, as a person keeps them on a file server: a
// user-space NFS server (nfs-ganesha) in a network namespace of its own
// exports a scratch folder, "tavolin share mount HOST:/export" mounts it
// over a veth pair, a volume is backed up onto it and the share unmounted;
// the image is then read from the server's own folder, probed and restored,
// and its files compared through ntfs-3g.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ops/network_share.h"
#include "support/cli.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;

// The kernel's own list of what it can mount: an NFS client shows there
// once loaded.
bool KernelHasNfsClient() {
    for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile("/proc/filesystems"))) {
        const std::string type = line.substr(line.rfind('\t') + 1);
        if (type == "nfs" || type == "nfs4") return true;
    }
    return false;
}

// Lines of /proc/mounts that mention `text` (a server's address, a folder).
std::vector<std::string> MountsNaming(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile("/proc/mounts")))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

std::set<std::string> ShareFolders() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tav::ops::ShareFolderBase(), ec)) names.insert(e.path().string());
    return names;
}

void PutWord(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t WordAt(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// True when an NFS version 4 server at address:2049 answers the protocol's
// empty call (an ONC RPC NULL over TCP) with success.
bool NfsAnswers(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2049);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const std::uint32_t xid = 0x7a0c1e55;
        std::string call;
        PutWord(&call, 0x80000000u | 40);  // the only fragment, 40 bytes
        for (std::uint32_t w : {xid, 0u /*call*/, 2u /*RPC version*/, 100003u /*NFS*/, 4u, 0u /*NULL*/, 0u, 0u, 0u, 0u})
            PutWord(&call, w);
        std::string reply;
        char buf[256];
        if (::send(fd, call.data(), call.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(call.size())) {
            for (ssize_t n; reply.size() < sizeof buf && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                reply.append(buf, static_cast<std::size_t>(n));
                if (reply.size() >= 4 && reply.size() >= 4 + (WordAt(reply, 0) & 0x7fffffff)) break;
            }
        }
        // Marker, xid, reply, accepted, verifier (flavour, length, body),
        // then the call's outcome: 0 for success.
        if (reply.size() >= 24 && WordAt(reply, 4) == xid && WordAt(reply, 8) == 1 && WordAt(reply, 12) == 0) {
            const std::size_t verifier = WordAt(reply, 20);
            const std::size_t status = 24 + ((verifier + 3) & ~std::size_t{3});
            answered = verifier <= 400 && reply.size() >= status + 4 && WordAt(reply, status) == 0;
        }
    }
    ::close(fd);
    return answered;
}

// A namespace of its own joined to this one by a veth pair, a subnet for
// the two, and, once started, nfs-ganesha in it exporting `dir`/export as
// /export. On destruction whatever of the server is still mounted here is
// unmounted, then the server is ended and the namespace (its veth with it)
// deleted.
class NfsLab {
public:
    explicit NfsLab(const std::string& dir)
        : dir_(dir), name_(std::string("tvnfs").append(std::to_string(::getpid()))),
          subnet_(std::string("10.78.").append(std::to_string(::getpid() % 250 + 1)).append(".")) {
        fs::create_directories(ExportDir());
        fs::create_directories(dir_ + "/recovery");
        ok_ = Ip({"netns", "add", name_}) && Ip({"-n", name_, "link", "set", "lo", "up"}) &&
              Ip({"link", "add", name_, "type", "veth", "peer", "name", "eth0", "netns", name_}) &&
              Ip({"addr", "add", subnet_ + "2/24", "dev", name_}) && Ip({"link", "set", name_, "up"}) &&
              Ip({"-n", name_, "addr", "add", ServerAddress() + "/24", "dev", "eth0"}) &&
              Ip({"-n", name_, "link", "set", "eth0", "up"});
    }
    ~NfsLab() {
        for (const std::string& line : MountsNaming(ServerAddress() + ":")) {
            std::istringstream fields(line);
            std::string source, folder;
            fields >> source >> folder;
            tavtest::Run({"umount", "-f", "-l", folder});
            std::error_code ec;
            if (fs::path(folder).parent_path() == tav::ops::ShareFolderBase()) fs::remove(folder, ec);
        }
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                ended = ::waitpid(server_, &status, WNOHANG) == server_;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!ended) {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, &status, 0);
            }
        }
        tavtest::Run({"ip", "netns", "del", name_});
        tavtest::Run({"ip", "link", "del", name_});  // gone with the namespace, unless that failed halfway
    }
    bool ok() const { return ok_; }
    std::string ServerAddress() const { return subnet_ + "1"; }
    // In the subnet, with nobody there.
    std::string Nobody() const { return subnet_ + "9"; }
    std::string ExportDir() const { return dir_ + "/export"; }
    std::string ServerLog() const { return tavtest::ReadFile(dir_ + "/ganesha.log"); }

    // Starts the server and waits until it answers: false with its log when
    // it has not within 20 seconds.
    bool StartServer(std::string* why) {
        const std::string config = dir_ + "/ganesha.conf";
        tavtest::WriteFile(config, "NFS_CORE_PARAM {\n"
                                   "  Protocols = 4;\n"
                                   "  Enable_NLM = false;\n"
                                   "  Enable_RQUOTA = false;\n"
                                   "}\n"
                                   "NFSV4 {\n"
                                   "  Graceless = true;\n"
                                   "  RecoveryBackend = fs;\n"
                                   "  RecoveryRoot = \"" + dir_ + "/recovery\";\n"
                                   "}\n"
                                   "EXPORT {\n"
                                   "  Export_Id = 1;\n"
                                   "  Path = \"" + ExportDir() + "\";\n"
                                   "  Pseudo = /export;\n"
                                   "  Protocols = 4;\n"
                                   "  Transports = TCP;\n"
                                   "  Access_Type = RW;\n"
                                   "  Squash = No_Root_Squash;\n"
                                   "  SecType = sys;\n"
                                   "  FSAL { Name = VFS; }\n"
                                   "}\n");
        const std::vector<std::string> argv{"ip",     "netns", "exec", name_, "ganesha.nfsd", "-F", "-f", config,
                                            "-L",     dir_ + "/ganesha.log", "-p", dir_ + "/ganesha.pid"};
        const std::string output = dir_ + "/ganesha.out";
        server_ = ::fork();
        if (server_ == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (server_ < 0) {
            *why = "cannot start the server";
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (NfsAnswers(ServerAddress())) return true;
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        *why = "the server did not answer:\n" + tavtest::ReadFile(output) + ServerLog();
        return false;
    }

private:
    static bool Ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        std::string out;
        const bool done = tavtest::RunMerged(args, &out) == 0;
        EXPECT_TRUE(done) << out;
        return done;
    }
    std::string dir_;
    std::string name_;
    std::string subnet_;
    pid_t server_ = -1;
    bool ok_ = false;
};

bool GaneshaInstalled() {
    return tavtest::Run({"sh", "-c",
                         "command -v ganesha.nfsd && ls /usr/lib/*/ganesha/libfsalvfs.so /usr/lib*/ganesha/libfsalvfs.so 2>/dev/null | grep -q ."}) == 0;
}

std::string LastLine(const std::string& text) {
    const std::vector<std::string> lines = tavtest::SplitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

TEST(NfsShareTest, ABackupOnAnExportRestoresFromTheServersFolder) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for network namespaces and mounts";
    if (!GaneshaInstalled()) GTEST_SKIP() << "nfs-ganesha (with its VFS back end) is not installed";
    tavtest::TempDir dir;
    // The volume: a few files of kinds NTFS keeps differently.
    const std::string source = tavtest::Blank(dir / "source.img", "64M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--label", "OnNfs", source}), 0);
    {
        tavtest::NtfsMount mount(source, dir / "source-mount");
        ASSERT_TRUE(mount.ok());
        fs::create_directories(mount.path() + "/Users/Ann/Documents");
        tavtest::WriteFile(mount.path() + "/Users/Ann/notes.txt", "kept on a file server\n");
        std::string data;
        for (int i = 0; i < 1500000; ++i) data.push_back(static_cast<char>((i * 2654435761u) >> 13));
        tavtest::WriteFile(mount.path() + "/Users/Ann/Documents/data.bin", data);
        tavtest::WriteFile(mount.path() + "/Users/Ann/empty", "");
    }
    NfsLab lab(dir / "server");
    ASSERT_TRUE(lab.ok());
    std::string why;
    ASSERT_TRUE(lab.StartServer(&why)) << why;

    const std::string address = lab.ServerAddress() + ":/export";
    const std::set<std::string> before = ShareFolders();
    std::string out;
    const int mounted = tavtest::Tavolin({"share", "mount", address}, &out);
    if (mounted != 0 && out.find("kernel has no NFS client") != std::string::npos) {
        EXPECT_EQ(ShareFolders(), before);
        GTEST_SKIP() << out;
    }
    ASSERT_EQ(mounted, 0) << out << lab.ServerLog();
    const std::string folder = LastLine(out);
    ASSERT_EQ(fs::path(folder).parent_path(), tav::ops::ShareFolderBase()) << out;
    ASSERT_EQ(MountsNaming(address + " " + folder + " nfs").size(), 1u) << tavtest::ReadFile("/proc/mounts");

    ASSERT_EQ(tavtest::Tavolin({"backup", source, folder + "/on-nfs.tvb"}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"share", "umount", folder}, &out), 0) << out;
    EXPECT_TRUE(MountsNaming(lab.ServerAddress() + ":").empty()) << tavtest::ReadFile("/proc/mounts");
    EXPECT_FALSE(fs::exists(folder));

    // Read where the server keeps it.
    const std::string image = lab.ExportDir() + "/on-nfs.tvb";
    ASSERT_TRUE(fs::is_regular_file(image));
    EXPECT_EQ(tavtest::Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("well formed:          yes"), std::string::npos) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    const std::string target = tavtest::Blank(dir / "target.img", "64M");
    ASSERT_EQ(tavtest::Tavolin({"restore", image, target}, &out), 0) << out;
    tavtest::ExpectSound(target);
    tavtest::ExpectSameContent(source, target, 5);
}

// Nobody at the address: the mount tool's reason, at once, and no mount
// or folder left.
TEST(NfsShareTest, AServerNobodyAnswersFailsPlainlyAndLeavesNothing) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for network namespaces and mounts";
    tavtest::TempDir dir;
    NfsLab lab(dir.path());
    ASSERT_TRUE(lab.ok());
    const std::string address = lab.Nobody() + ":/export";
    const std::set<std::string> before = ShareFolders();
    std::string out;
    EXPECT_EQ(tavtest::Tavolin({"share", "mount", address}, &out), 1) << out;
    EXPECT_NE(out.find("cannot mount " + address + ": "), std::string::npos) << out;
    if (KernelHasNfsClient()) {
        EXPECT_TRUE(out.find("No route to host") != std::string::npos || out.find("timed out") != std::string::npos)
            << out;
    } else {
        EXPECT_NE(out.find("this system's kernel has no NFS client"), std::string::npos) << out;
    }
    EXPECT_TRUE(MountsNaming(lab.Nobody()).empty()) << tavtest::ReadFile("/proc/mounts");
    EXPECT_EQ(ShareFolders(), before);
}

}  // namespace
