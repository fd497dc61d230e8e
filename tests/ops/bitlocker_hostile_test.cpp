// BitLocker volumes made hostile: a Windows-made volume with one field of
// its FVE metadata changed is refused, saying why, by `list`, `info` and a
// copy, and never ends the program (one byte of each block header, offset
// 8, made libdislocker free its metadata twice and abort the program). The
// reader runs in a confined process of its own: that process holds nothing
// but what it was handed, never sees the secret in its arguments, and its
// death mid-read is a read failure, never wrong bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/bitlocker_source.h"
#include "device/sector_device.h"
#include "platform/bitlocker.h"
#include "support/cli.h"
#include "support/system.h"

namespace {

using tavtest::Tavolin;
namespace fs = std::filesystem;

const std::string kVolumes = std::string(TAVOLIN_WINDOWS_VOLUMES) + "/bitlocker";
const std::string kPassword = "password12!@";

std::uint64_t Le64At(const std::string& data, std::uint64_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}
std::string Le64Bytes(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Where the metadata of the Windows-made volume lies.
struct Layout {
    std::uint64_t blocks[3];
    std::uint64_t bytes;
};

struct Patch {
    std::uint64_t at;
    std::string bytes;
};

struct MetadataCase {
    const char* name;
    std::vector<Patch> (*patches)(const Layout&);
    const char* reason;  // what the refusal names
};

// The same bytes at the same place of each of the three blocks.
std::vector<Patch> EachBlock(const Layout& l, std::uint64_t at, const std::string& bytes) {
    return {{l.blocks[0] + at, bytes}, {l.blocks[1] + at, bytes}, {l.blocks[2] + at, bytes}};
}

// Offsets inside a block: its header (0x40 bytes), the metadata header
// (0x30), then the entries; the second entry of this volume (a volume
// master key, 224 bytes at 0xc2) holds entries of its own from 0xe6.
const std::vector<MetadataCase> kCases = {
    {"block_size_byte_ff", [](const Layout& l) { return EachBlock(l, 8, "\xff"); }, "disagrees with its metadata"},
    {"block_size_byte_80", [](const Layout& l) { return EachBlock(l, 8, "\x80"); }, "disagrees with its metadata"},
    {"block_size_byte_00", [](const Layout& l) { return EachBlock(l, 8, std::string(1, '\0')); }, "is too small"},
    {"block_version", [](const Layout& l) { return EachBlock(l, 0xa, "\x03"); }, "unknown version"},
    {"metadata_size", [](const Layout& l) { return EachBlock(l, 0x40, "\xff\xff\xff\xff"); }, "metadata claims"},
    {"metadata_header_size", [](const Layout& l) { return EachBlock(l, 0x48, std::string("\x00\x01", 2)); }, "metadata header claims"},
    {"entry_past_the_metadata", [](const Layout& l) { return EachBlock(l, 0x70, "\xff\xff"); }, "claims 65535 bytes"},
    {"entry_of_no_bytes", [](const Layout& l) { return EachBlock(l, 0x70, std::string(2, '\0')); }, "claims 0 bytes"},
    {"nested_entry_past_its_entry", [](const Layout& l) { return EachBlock(l, 0xe6, std::string("\x00\x01", 2)); },
     "claims 256 bytes"},
    {"entry_of_unknown_kind", [](const Layout& l) { return EachBlock(l, 0x74, "\x40"); }, "unknown kind"},
    {"block_outside_the_volume",
     [](const Layout& l) {
         std::vector<Patch> p = EachBlock(l, 0x30, Le64Bytes(l.bytes + 4096));
         p.push_back({0xc0, Le64Bytes(l.bytes + 4096)});
         return p;
     },
     "third metadata block lies outside the volume"},
    {"copies_disagree",
     [](const Layout& l) { return std::vector<Patch>{{l.blocks[1] + 0x20, Le64Bytes(l.blocks[0] + 512)}}; },
     "second metadata block names another first block"},
    {"boot_sector_offset", [](const Layout& l) { return std::vector<Patch>{{0xb8, Le64Bytes(l.blocks[1] + 16)}}; },
     "first metadata block names another second block"},
    {"block_signature", [](const Layout& l) { return std::vector<Patch>{{l.blocks[2], "-FVE-XX-"}}; },
     "third metadata block has no FVE signature"},
    {"sector_size", [](const Layout&) { return std::vector<Patch>{{0xb, std::string("\x00\x03", 2)}}; },
     "sector size of 768"},
};

class HostileBitLockerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tavtest::IsRoot() || !fs::exists(kVolumes)) return;
        dir_ = new tavtest::TempDir;
        original_ = *dir_ / "password.img";
        tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack", kVolumes + "/password-xts128.img.gz", original_});
        const std::string head = tavtest::ReadFile(original_).substr(0, 512);
        layout_ = {{Le64At(head, 0xb0), Le64At(head, 0xb8), Le64At(head, 0xc0)}, fs::file_size(original_)};
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root";
        if (!fs::exists(kVolumes)) GTEST_SKIP() << "no BitLocker volumes in " << kVolumes;
    }
    // A sparse copy of the volume with `c`'s fields changed.
    static std::string Mutated(const MetadataCase& c) {
        const std::string path = *dir_ / (std::string(c.name) + ".img");
        EXPECT_EQ(tavtest::Run({"cp", "--sparse=always", original_, path}), 0);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const Patch& p : c.patches(layout_)) {
            f.seekp(static_cast<std::streamoff>(p.at));
            f.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
        }
        return path;
    }
    static tavtest::TempDir* dir_;
    static std::string original_;
    static Layout layout_;
};
tavtest::TempDir* HostileBitLockerTest::dir_ = nullptr;
std::string HostileBitLockerTest::original_;
Layout HostileBitLockerTest::layout_;

// info and a copy with the right key each refuse every mutated volume with
// the reason, exit 1 (a signal reads as -1), and write nothing; list marks
// them all unreadable in one run.
TEST_F(HostileBitLockerTest, DamagedMetadataIsRefusedWithItsReason) {
    // The volume itself opens: what refuses the others is their change.
    std::string out;
    ASSERT_EQ(Tavolin({"info", "--password", kPassword, original_}, &out), 0) << out;
    const std::string dest = tavtest::Blank(*dir_ / "dest.img", "80M");
    const std::string before = tavtest::Describe(dest);
    std::vector<std::unique_ptr<tavtest::LoopDevice>> loops;
    for (const MetadataCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string volume = Mutated(c);
        EXPECT_EQ(Tavolin({"info", volume}, &out), 1) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(Tavolin({"copy", "--password", kPassword, volume, dest}, &out), 1) << out;
        EXPECT_NE(out.find("BitLocker metadata is damaged"), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        loops.push_back(std::make_unique<tavtest::LoopDevice>(volume));
        ASSERT_TRUE(loops.back()->ok());
    }
    EXPECT_EQ(tavtest::Describe(dest), before) << "the destination was written to";
    ASSERT_EQ(Tavolin({"list", "--json"}, &out), 0) << out;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const std::size_t at = out.find("\"devicePath\": \"" + loops[i]->path() + "\"");
        ASSERT_NE(at, std::string::npos) << kCases[i].name << " not listed:\n" << out;
        const std::string entry = out.substr(out.rfind('{', at), out.find('}', at) - out.rfind('{', at));
        EXPECT_NE(entry.find("\"bitLocker\": \"unreadable\""), std::string::npos) << kCases[i].name << ": " << entry;
    }
}

// The reader of `held`'s volume: the child of this process named tavolin-fve.
pid_t ReaderProcess() {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string stat = tavtest::ReadFile(e.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(tavolin-fve)") == std::string::npos) continue;
        if (std::stol(stat.substr(close + 4)) == ::getpid()) return std::stoi(e.path().filename().string());
    }
    return -1;
}

std::string StatusLine(pid_t pid, const std::string& field) {
    for (const std::string& line : tavtest::SplitLines(tavtest::ReadFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

TEST_F(HostileBitLockerTest, TheReaderRunsConfinedAndNeverSeesTheSecretInItsArguments) {
    tav::platform::BitLockerOpen outcome{};
    auto held = tav::UnlockedSource::Unlock(original_, tav::platform::BitLockerKey::kPassword, kPassword, &outcome);
    ASSERT_TRUE(held);
    const pid_t reader = ReaderProcess();
    ASSERT_GT(reader, 0);
    const std::string proc = "/proc/" + std::to_string(reader);
    EXPECT_EQ(StatusLine(reader, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusLine(reader, "Seccomp"), "2");
    EXPECT_EQ(StatusLine(reader, "CapEff"), "0000000000000000");
    EXPECT_EQ(StatusLine(reader, "CapBnd"), "0000000000000000");
    EXPECT_EQ(tavtest::ReadFile(proc + "/cmdline"), std::string("tavolin-fve\0", 12));
    EXPECT_EQ(tavtest::ReadFile(proc + "/environ"), "");
    const std::string limits = tavtest::ReadFile(proc + "/limits");
    EXPECT_NE(limits.find("Max core file size        0"), std::string::npos) << limits;
    EXPECT_NE(limits.find("Max file size             0"), std::string::npos) << limits;
    // What it holds open: what it was handed, and the volume as the library
    // opened it again by its descriptor's name.
    const std::string volume = fs::canonical(original_).string();
    for (const auto& e : fs::directory_iterator(proc + "/fd")) {
        const std::string target = fs::read_symlink(e.path()).string();
        EXPECT_TRUE(target == "/dev/null" || target == volume || target.rfind("socket:", 0) == 0 ||
                    target.rfind("/memfd:tavolin-fve", 0) == 0)
            << e.path() << " -> " << target;
    }
    // No process's arguments carry the password.
    for (const auto& e : fs::directory_iterator("/proc")) {
        if (!std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) continue;
        std::string cmdline = tavtest::ReadFile(e.path().string() + "/cmdline");
        EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << e.path();
    }
}

// The reader is killed while a thread reads through it: every read that
// succeeded gave the clear bytes, the first one after its death fails, and
// so does every one after.
TEST_F(HostileBitLockerTest, AReaderKilledMidReadIsAReadFailure) {
    tav::platform::BitLockerOpen outcome{};
    auto held = tav::UnlockedSource::Unlock(original_, tav::platform::BitLockerKey::kPassword, kPassword, &outcome);
    ASSERT_TRUE(held);
    tav::SectorDevice clear;
    ASSERT_EQ(clear.InitDiskPath(original_, true), tav::kDeviceOk);
    constexpr std::uint32_t kPiece = 8u << 20;  // two of the reader's windows a read
    std::vector<char> reference(kPiece), buffer(kPiece);
    ASSERT_EQ(clear.ReadPointData(reference.data(), kPiece, 0), kPiece);
    ASSERT_EQ(std::string(reference.data() + 3, 8), "NTFS    ");
    const pid_t process = ReaderProcess();
    ASSERT_GT(process, 0);
    std::atomic<int> reads{0};
    std::atomic<bool> wrong{false}, failed{false};
    std::thread reader([&] {
        while (clear.ReadPointData(buffer.data(), kPiece, 0) == kPiece) {
            if (std::memcmp(buffer.data(), reference.data(), kPiece) != 0) wrong = true;
            ++reads;
        }
        failed = true;
    });
    while (reads < 2 && !failed) std::this_thread::yield();
    EXPECT_FALSE(failed) << "reads failed before the reader was killed";
    EXPECT_EQ(::kill(process, SIGKILL), 0);
    reader.join();
    EXPECT_FALSE(wrong) << "a read gave other bytes than the clear volume's";
    EXPECT_EQ(clear.ReadPointData(buffer.data(), 512, 0), 0u);
    held.reset();  // ends without waiting on the dead reader
}

}  // namespace
