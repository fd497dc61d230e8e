// One image carried to many machines at once: udpcast's sender multicasts a
// backup stream over a bridge to receivers in three network namespaces,
// each piping what arrives into a restore; every destination then holds
// what the source holds, as ntfs-3g reads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

constexpr int kReceivers = 3;

// A bridge in a namespace of its own and receivers each in theirs, joined
// to it by a veth pair; all gone on destruction.
class MulticastLab {
public:
    MulticastLab() : prefix_(std::string("tvm").append(std::to_string(::getpid()))) {
        const std::string s = Sender();
        ok_ = Ip({"netns", "add", s}) && Ip({"-n", s, "link", "set", "lo", "up"}) &&
              Ip({"-n", s, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) &&
              Ip({"-n", s, "addr", "add", "10.77.0.1/24", "brd", "+", "dev", "br0"}) && Ip({"-n", s, "link", "set", "br0", "up"}) &&
              Ip({"-n", s, "route", "add", "224.0.0.0/4", "dev", "br0"});
        for (int i = 1; ok_ && i <= kReceivers; ++i) {
            const std::string r = Receiver(i), port = std::string("p").append(std::to_string(i));
            const std::string address = std::string("10.77.0.").append(std::to_string(10 + i)).append("/24");
            ok_ = Ip({"netns", "add", r}) && Ip({"-n", r, "link", "set", "lo", "up"}) &&
                  Ip({"-n", s, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", r}) &&
                  Ip({"-n", s, "link", "set", port, "master", "br0", "up"}) &&
                  Ip({"-n", r, "addr", "add", address, "brd", "+", "dev", "eth0"}) &&
                  Ip({"-n", r, "link", "set", "eth0", "up"}) &&
                  Ip({"-n", r, "route", "add", "224.0.0.0/4", "dev", "eth0"});
        }
    }
    ~MulticastLab() {
        for (int i = 1; i <= kReceivers; ++i) tavtest::Run({"ip", "netns", "del", Receiver(i)});
        tavtest::Run({"ip", "netns", "del", Sender()});
    }
    bool ok() const { return ok_; }
    std::string Sender() const { return prefix_ + "s"; }
    std::string Receiver(int i) const { return prefix_ + "r" + std::to_string(i); }

private:
    static bool Ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        std::string out;
        const bool done = tavtest::RunMerged(args, &out) == 0;
        EXPECT_TRUE(done) << out;
        return done;
    }
    std::string prefix_;
    bool ok_ = false;
};

TEST(MulticastTest, OneStreamRestoresOnEveryReceiver) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    if (tavtest::Run({"sh", "-c", "command -v udp-sender && command -v udp-receiver"}) != 0)
        GTEST_SKIP() << "udpcast is not installed";
    const tavtest::NtfsFixture& f = tavtest::GetNtfsFixture(4096);
    ASSERT_FALSE(f.image.empty());
    // Made before any child is started, so that none inherits it open.
    const std::string source = tavtest::OwnCopy(f);
    tavtest::TempDir dir;
    MulticastLab lab;
    ASSERT_TRUE(lab.ok());

    std::vector<std::string> dests;
    for (int i = 1; i <= kReceivers; ++i) dests.push_back(tavtest::Blank(dir / ("dest" + std::to_string(i)), "128M"));
    // Each receiver pipes the stream into a restore; its outcome is the
    // restore's. The sender starts once all are listening, whatever the
    // order they come in.
    std::vector<int> codes(kReceivers, -1);
    std::vector<std::string> outputs(kReceivers);
    std::vector<std::thread> receivers;
    for (int i = 0; i < kReceivers; ++i)
        receivers.emplace_back([&, i] {
            codes[i] = tavtest::RunMerged(
                {"ip", "netns", "exec", lab.Receiver(i + 1), "bash", "-c",
                 "set -o pipefail; udp-receiver --interface eth0 --nokbd --no-progress --start-timeout 600 2>/dev/null | \"$0\" restore - \"$1\"",
                 TAVOLIN_BINARY, dests[i]},
                &outputs[i]);
        });
    std::string sent;
    const int sender = tavtest::RunMerged(
        {"ip", "netns", "exec", lab.Sender(), "bash", "-c",
         "set -o pipefail; \"$0\" backup \"$1\" - | udp-sender --interface br0 --nokbd --no-progress "
         "--min-receivers 3 --max-wait 600 2>/dev/null",
         TAVOLIN_BINARY, source},
        &sent);
    for (auto& t : receivers) t.join();
    EXPECT_EQ(sender, 0) << sent;
    for (int i = 0; i < kReceivers; ++i) {
        SCOPED_TRACE("receiver " + std::to_string(i + 1));
        ASSERT_EQ(codes[i], 0) << outputs[i];
        tavtest::ExpectSound(dests[i]);
        tavtest::ExpectSameContent(source, dests[i], 10);
    }
}

}  // namespace
