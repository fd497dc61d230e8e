// A user-space NFS server (nfs-ganesha) for the tests that keep images on
// an export: it runs in a network namespace of its own, joined to this one
// by a veth pair, so it takes no port of this machine and several tests
// can each have one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavtest {

// ganesha.nfsd with its VFS back end (the one that exports a plain folder).
bool GaneshaInstalled();

// True when an NFS version 4 server at address:2049 answers the protocol's
// empty call (an ONC RPC NULL over TCP) with success.
bool NfsAnswers(const std::string& address);

// Lines of /proc/mounts that mention `text` (a server's address, a folder).
std::vector<std::string> MountsNaming(const std::string& text);

// A namespace joined to this one by a veth pair, a subnet for the two, and,
// once started, nfs-ganesha in it exporting `dir`/export as /export. On
// destruction whatever of the server is still mounted here is unmounted,
// then the server is ended and the namespace (its veth with it) deleted.
class NfsLab {
public:
    explicit NfsLab(const std::string& dir);
    ~NfsLab();
    NfsLab(const NfsLab&) = delete;
    NfsLab& operator=(const NfsLab&) = delete;

    bool ok() const { return ok_; }
    // What failed while the namespace was being set up.
    const std::string& why() const { return why_; }
    std::string ServerAddress() const { return subnet_ + "1"; }
    // In the subnet, with nobody there.
    std::string Nobody() const { return subnet_ + "9"; }
    std::string ExportDir() const { return dir_ + "/export"; }
    std::string ServerLog() const;

    // Starts the server and waits until it answers: false with its log when
    // it has not within 20 seconds.
    bool StartServer(std::string* why);

private:
    bool Ip(std::vector<std::string> args);
    std::string dir_;
    std::string name_;
    std::string subnet_;
    std::string why_;
    pid_t server_ = -1;
    bool ok_ = false;
};

}  // namespace tavtest
