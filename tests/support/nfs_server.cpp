/*
 * Runs nfs-ganesha inside a private network namespace and checks that it answers. NfsLab's
 * constructor creates the namespace, a veth pair and their addresses; StartServer writes the
 * config, forks the server through ip netns exec and polls it with NfsAnswers, which sends a
 * hand-built ONC RPC NULL call. The destructor unmounts whatever still names the server, stops it
 * and removes the namespace. MountsNaming scans /proc/mounts for the destructor and for tests.
 */
#include "support/nfs_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <thread>

#include "ops/network_share.h"
#include "support/system.h"

namespace tavtest {

namespace fs = std::filesystem;

namespace {

// Appends v big-endian, the XDR word order; WordAt reads one back from any offset.
void PutWord(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t WordAt(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

}  // namespace

bool GaneshaInstalled() {
    // Succeeds only when ganesha.nfsd is on the PATH and ls found the VFS back-end library under
    // either layout, since grep -q . needs at least one line.
    return Run({"sh", "-c",
                "command -v ganesha.nfsd && ls /usr/lib/*/ganesha/libfsalvfs.so /usr/lib*/ganesha/libfsalvfs.so "
                "2>/dev/null | grep -q ."}) == 0;
}

bool NfsAnswers(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // One-second send and receive timeouts keep a silent server from blocking the probe.
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2049);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        // The call's words: xid, CALL, RPC version 2, program 100003, version 4, procedure NULL,
        // then a credential and a verifier, each a zero flavour with zero length.
        const std::uint32_t xid = 0x7a0c1e55;
        std::string call;
        // The record marker sets the last-fragment bit and gives the length: ten 4-byte words, 40
        // bytes.
        PutWord(&call, 0x80000000u | 40);  // the only fragment, 40 bytes
        for (std::uint32_t w : {xid, 0u /*call*/, 2u /*RPC version*/, 100003u /*NFS*/, 4u, 0u /*NULL*/, 0u, 0u, 0u, 0u})
            PutWord(&call, w);
        std::string reply;
        char buf[256];
        if (::send(fd, call.data(), call.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(call.size())) {
            // Reads until the reply's own marker says its fragment is complete (4 plus the low 31
            // bits), the peer closes, a timeout hits, or 256 bytes are in.
            for (ssize_t n; reply.size() < sizeof buf && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                reply.append(buf, static_cast<std::size_t>(n));
                if (reply.size() >= 4 && reply.size() >= 4 + (WordAt(reply, 0) & 0x7fffffff)) break;
            }
        }
        // Marker, xid, reply, accepted, verifier (flavour, length, body),
        // then the call's outcome: 0 for success.
        if (reply.size() >= 24 && WordAt(reply, 4) == xid && WordAt(reply, 8) == 1 && WordAt(reply, 12) == 0) {
            // The verifier body is padded to four bytes: length 0 puts the outcome at 24, length 5
            // at 32; lengths over 400 are refused.
            const std::size_t verifier = WordAt(reply, 20);
            const std::size_t status = 24 + ((verifier + 3) & ~std::size_t{3});
            answered = verifier <= 400 && reply.size() >= status + 4 && WordAt(reply, status) == 0;
        }
    }
    ::close(fd);
    return answered;
}

std::vector<std::string> MountsNaming(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : SplitLines(ReadFile("/proc/mounts")))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// The process id keeps names and subnets apart between test processes: pid 1234 gives namespace
// tvnfs1234 and subnet 10.78.235., with the server at .1 and the host end at .2.
NfsLab::NfsLab(const std::string& dir)
    : dir_(dir), name_(std::string("tvnfs").append(std::to_string(::getpid()))),
      subnet_(std::string("10.78.").append(std::to_string(::getpid() % 250 + 1)).append(".")) {
    fs::create_directories(ExportDir());
    fs::create_directories(dir_ + "/recovery");
    // Each step runs only if the one before succeeded; the first failure leaves ok_ false and its
    // command and output in why_.
    ok_ = Ip({"netns", "add", name_}) && Ip({"-n", name_, "link", "set", "lo", "up"}) &&
          Ip({"link", "add", name_, "type", "veth", "peer", "name", "eth0", "netns", name_}) &&
          Ip({"addr", "add", subnet_ + "2/24", "dev", name_}) && Ip({"link", "set", name_, "up"}) &&
          Ip({"-n", name_, "addr", "add", ServerAddress() + "/24", "dev", "eth0"}) &&
          Ip({"-n", name_, "link", "set", "eth0", "up"});
}

NfsLab::~NfsLab() {
    // Each line's first two fields are the source and the mount folder; the folder is removed only
    // when it sits directly in ShareFolderBase().
    for (const std::string& line : MountsNaming(ServerAddress() + ":")) {
        std::istringstream fields(line);
        std::string source, folder;
        fields >> source >> folder;
        Run({"umount", "-f", "-l", folder});
        std::error_code ec;
        if (fs::path(folder).parent_path() == tav::ops::ShareFolderBase()) fs::remove(folder, ec);
    }
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        int status = 0;
        bool ended = false;
        // Gives the server up to 100 rounds of 100 ms, ten seconds, after SIGTERM before SIGKILL
        // and a blocking wait.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(server_, &status, WNOHANG) == server_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, &status, 0);
        }
    }
    Run({"ip", "netns", "del", name_});
    Run({"ip", "link", "del", name_});  // gone with the namespace, unless that failed halfway
}

std::string NfsLab::ServerLog() const { return ReadFile(dir_ + "/ganesha.log"); }

bool NfsLab::StartServer(std::string* why) {
    const std::string config = dir_ + "/ganesha.conf";
    WriteFile(config, "NFS_CORE_PARAM {\n"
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
    // -F keeps the server in the foreground; its log and pid file go into dir_.
    const std::vector<std::string> argv{"ip", "netns", "exec", name_, "ganesha.nfsd", "-F", "-f", config,
                                        "-L", dir_ + "/ganesha.log", "-p", dir_ + "/ganesha.pid"};
    const std::string output = dir_ + "/ganesha.out";
    server_ = ::fork();
    if (server_ == 0) {
        // Ended with this process even when a test is cut short.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The server's stdout and stderr go to ganesha.out, which a failed start returns in *why
        // together with the log.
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
    // Up to 100 probes 200 ms apart; a child that has already exited is reaped and server_ set to
    // -1, so the destructor signals nothing.
    for (int i = 0; i < 100; ++i) {
        if (NfsAnswers(ServerAddress())) return true;
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    *why = "the server did not answer:\n" + ReadFile(output) + ServerLog();
    return false;
}

// Runs ip with args, stderr merged; on failure appends the command line and its output to why_.
bool NfsLab::Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    std::string out;
    if (RunMerged(args, &out) == 0) return true;
    std::string line;
    for (const std::string& a : args) line += a + " ";
    why_ += line + ": " + out;
    return false;
}

}  // namespace tavtest
