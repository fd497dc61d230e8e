// BitLocker volumes that Windows made, as sources: each kind of key opens
// its volume, a wrong key of each kind or none at all is refused before a
// byte is written, and a whole volume (made from a Windows one by
// dislocker, see fixtures/make_bitlocker_volume.sh) copies onto a smaller
// destination and backs up and restores in clear, as ntfs-3g reads it back.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/bitlocker_source.h"
#include "device/sector_device.h"
#include "support/cli.h"
#include "support/system.h"

namespace {

using tavtest::Tavolin;

const std::string kVolumes = std::string(TAVOLIN_WINDOWS_VOLUMES) + "/bitlocker";
const std::string kPassword = "password12!@";
const std::string kRecovery = "284867-596541-514998-422114-660297-261613-215424-199408";

struct KeyCase {
    const char* name;
    const char* volume;                  // in kVolumes, .img.gz
    std::vector<std::string> key;        // tavolin's flags
    std::vector<std::string> dislocker;  // the same key for dislocker (the fixture)
    std::vector<std::string> wrongKey;   // a key of the same kind that does not open it
    const char* refusal;                 // what the wrong key's refusal names
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

std::string WrongKeyFile() {
    // The volume's own key file with one byte of its key changed: a key
    // file in every other respect.
    static const std::string path = [] {
        std::string data = tavtest::ReadFile(kVolumes + "/bek-xts128.bek");
        data[data.size() - 5] = static_cast<char>(data[data.size() - 5] ^ 0xff);
        const std::string p = std::string(TAVOLIN_FIXTURE_DIR) + "/wrong-key.bek";
        std::filesystem::create_directories(TAVOLIN_FIXTURE_DIR);
        tavtest::WriteFile(p, data);
        return p;
    }();
    return path;
}

std::vector<KeyCase> Cases() {
    const std::string bek = kVolumes + "/bek-xts128.bek";
    return {
        {"password", "password-xts128", {"--password", kPassword}, {"-u" + kPassword}, {"--password", "password12!"},
         "the password did not unlock"},
        {"recovery_password",
         "recovery-password-xts128",
         {"--recovery-password", kRecovery},
         {"-p" + kRecovery},
         {"--recovery-password", "284867-596541-514998-422114-660297-261613-215424-199419"},
         "the recovery password did not unlock"},
        {"key_file", "bek-xts128", {"--key-file", bek}, {"-f", bek}, {"--key-file", WrongKeyFile()},
         "the key file did not unlock"},
        {"clear_key", "suspended-clear-key", {}, {"-c"}, {}, nullptr},
    };
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole volume of a case, made once and kept with the other fixtures.
std::string WholeVolume(const KeyCase& c) {
    const std::string dir = std::string(TAVOLIN_FIXTURE_DIR) + "/bitlocker-" + c.name;
    if (!std::filesystem::exists(dir + "/whole.img")) {
        std::vector<std::string> argv{"bash", TAVOLIN_BITLOCKER_FIXTURE_SCRIPT, kVolumes + "/" + c.volume + ".img.gz",
                                      dir};
        argv.insert(argv.end(), c.dislocker.begin(), c.dislocker.end());
        if (tavtest::Run(argv) != 0) return {};
    }
    return dir + "/whole.img";
}

// Every file the fixture wrote reads back the same from `volume`.
void ExpectFilesOf(const std::string& wholeImage, const std::string& volume, const std::string& mountPoint) {
    tavtest::ExpectSound(volume);
    std::filesystem::create_directories(mountPoint);
    tavtest::NtfsMount mount(volume, mountPoint, true);
    ASSERT_TRUE(mount.ok()) << volume;
    const std::string sums = std::filesystem::path(wholeImage).parent_path().string() + "/files.sha256";
    std::string out;
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && sha256sum --quiet -c \"$2\"", "check", mountPoint, sums},
                                 &out),
              0)
        << out;
}

class BitLockerKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for the fixture's FUSE mounts";
        if (!std::filesystem::exists(kVolumes)) GTEST_SKIP() << "no BitLocker volumes in " << kVolumes;
    }
    // The Windows-made volume itself (its data zeroed: it proves the keys,
    // not a copy).
    std::string Unpacked() {
        const std::string path = dir / "windows.img";
        EXPECT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack",
                                kVolumes + "/" + GetParam().volume + ".img.gz", path}),
                  0);
        return path;
    }
    tavtest::TempDir dir;
};

TEST_P(BitLockerKeyTest, CopiesOntoASmallerVolumeAndBacksUpInClear) {
    const KeyCase& c = GetParam();
    const std::string whole = WholeVolume(c);
    ASSERT_FALSE(whole.empty()) << "the whole BitLocker volume could not be made";
    const std::string wholeHash = tavtest::Hash(whole);
    // The clear NTFS is 32 MiB, the BitLocker volume 80 MiB.
    const std::string dest = tavtest::Blank(dir / "dest.img", "24M");
    std::string out;
    ASSERT_EQ(Tavolin(Join(Join({"copy"}, c.key), {whole, dest}), &out), 0) << out;
    EXPECT_NE(out.find("NOT encrypted"), std::string::npos) << out;
    ExpectFilesOf(whole, dest, dir / "m1");

    const std::string image = dir / "volume.tvb";
    ASSERT_EQ(Tavolin(Join(Join({"backup"}, c.key), {whole, image}), &out), 0) << out;
    EXPECT_NE(out.find("NOT encrypted"), std::string::npos) << out;
    // The volume holds a Windows, seen through its clear volume.
    ASSERT_EQ(Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("system flag:          1"), std::string::npos) << out;
    const std::string restored = tavtest::Blank(dir / "restored.img", "24M");
    ASSERT_EQ(Tavolin({"restore", image, restored}, &out), 0) << out;
    ExpectFilesOf(whole, restored, dir / "m2");

    ASSERT_EQ(Tavolin(Join(Join({"scan"}, c.key), {whole}), &out), 0) << out;
    EXPECT_EQ(tavtest::Hash(whole), wholeHash) << "the BitLocker source was written to";
}

TEST_P(BitLockerKeyTest, WrongKeyIsRefusedBeforeAnythingIsWritten) {
    const KeyCase& c = GetParam();
    if (c.refusal == nullptr) GTEST_SKIP() << "a volume with a clear key takes no key";
    const std::string source = Unpacked();
    const std::string dest = tavtest::Blank(dir / "dest.img", "80M");
    const std::string before = tavtest::Describe(dest);
    std::string out;
    EXPECT_EQ(Tavolin(Join(Join({"copy"}, c.wrongKey), {source, dest}), &out), 1) << out;
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    EXPECT_EQ(tavtest::Describe(dest), before) << "the destination was written to";
    EXPECT_EQ(Tavolin(Join(Join({"backup"}, c.wrongKey), {source, dir / "volume.tvb"}), &out), 1) << out;
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "volume.tvb"));
    // The right key opens it: what info reads is the clear NTFS.
    EXPECT_EQ(Tavolin(Join(Join({"info"}, c.key), {source}), &out), 0) << out;
    EXPECT_NE(out.find("unlocked"), std::string::npos) << out;
    EXPECT_NE(out.find("cluster size:         4096"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Keys, BitLockerKeyTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

class BitLockerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root";
        if (!std::filesystem::exists(kVolumes)) GTEST_SKIP() << "no BitLocker volumes in " << kVolumes;
        source = dir / "password.img";
        ASSERT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack",
                                kVolumes + "/password-xts128.img.gz", source}),
                  0);
    }
    tavtest::TempDir dir;
    std::string source;
};

TEST_F(BitLockerTest, LockedVolumeWithoutKeyIsRefusedSayingWhatOpensIt) {
    const std::string dest = tavtest::Blank(dir / "dest.img", "80M");
    const std::string before = tavtest::Describe(dest);
    for (const char* command : {"copy", "backup"}) {
        std::string out;
        EXPECT_EQ(Tavolin({command, source, command == std::string("copy") ? dest : dir / "i.tvb"}, &out), 1) << out;
        for (const char* named : {"locked BitLocker volume", "--password", "--recovery-password", "--key-file", "--raw"})
            EXPECT_NE(out.find(named), std::string::npos) << command << ": " << out;
    }
    EXPECT_EQ(tavtest::Describe(dest), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "i.tvb"));
    for (const char* command : {"info", "scan"}) {
        std::string out;
        EXPECT_EQ(Tavolin({command, source}, &out), 1) << out;
        EXPECT_NE(out.find("locked BitLocker volume"), std::string::npos) << command << ": " << out;
        EXPECT_EQ(out.find("not an NTFS"), std::string::npos) << command << ": " << out;
    }
}

TEST_F(BitLockerTest, ListShowsBitLockerVolumesLockedOrUnlocked) {
    const std::string suspended = dir / "suspended.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack",
                            kVolumes + "/suspended-clear-key.img.gz", suspended}),
              0);
    tavtest::LoopDevice locked(source), open(suspended);
    ASSERT_TRUE(locked.ok() && open.ok());
    std::string out;
    ASSERT_EQ(Tavolin({"list", "--json"}, &out), 0) << out;
    for (const auto& [device, state] : {std::pair{locked.path(), "locked"}, std::pair{open.path(), "unlocked"}}) {
        const std::size_t at = out.find("\"devicePath\": \"" + device + "\"");
        ASSERT_NE(at, std::string::npos) << device << " not listed:\n" << out;
        const std::size_t begin = out.rfind('{', at), end = out.find('}', at);
        const std::string entry = out.substr(begin, end - begin);
        EXPECT_NE(entry.find("\"fileSystemName\": \"BitLocker\""), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::string("\"bitLocker\": \"") + state + "\""), std::string::npos) << entry;
    }
}

// An unlocked source reads in clear through every device opened on its
// path, and none of them can write it.
TEST_F(BitLockerTest, UnlockedSourceReadsClearAndRefusesWriting) {
    tav::SectorDevice before;
    ASSERT_EQ(before.InitDiskPath(source, true), tav::kDeviceOk);
    EXPECT_TRUE(tav::IsBitLockerBootSector(before.BootSector()));
    tav::platform::BitLockerOpen outcome{};
    auto held = tav::UnlockedSource::Unlock(source, tav::platform::BitLockerKey::kPassword, kPassword, &outcome);
    ASSERT_TRUE(held);
    tav::SectorDevice clear;
    ASSERT_EQ(clear.InitDiskPath(source, true), tav::kDeviceOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clear.BootSector()) + 3, 8), "NTFS    ");
    std::uint64_t bytes = 0;
    ASSERT_TRUE(clear.SizeBytes(&bytes));
    EXPECT_EQ(bytes, 65994752u);  // the size the volume's metadata records (see its README)
    tav::SectorDevice writer;
    EXPECT_NE(writer.InitDiskPath(source, false), tav::kDeviceOk);
    EXPECT_EQ(clear.WritePointData(clear.BootSector(), 512, 0), 0u);
    held.reset();
    tav::SectorDevice after;
    ASSERT_EQ(after.InitDiskPath(source, true), tav::kDeviceOk);
    EXPECT_TRUE(tav::IsBitLockerBootSector(after.BootSector()));
}

// Files that are not key files are refused as such before the BitLocker
// reader sees them, each saying what it is: one whose header claims 4 GiB,
// a folder, a link, and a FIFO (whose open would wait for a writer).
TEST_F(BitLockerTest, WhatIsNoKeyFileIsRefusedAsTheKeyFile) {
    const std::string bek = dir / "huge.bek";
    tavtest::WriteFile(bek, std::string("\xff\xff\xff\xff\x01\x00\x00\x00\x30\x00\x00\x00", 12) + std::string(144, 'k'));
    std::filesystem::create_symlink(kVolumes + "/bek-xts128.bek", dir / "link.bek");
    ASSERT_EQ(tavtest::Run({"mkfifo", dir / "fifo.bek"}), 0);
    const std::string unpacked = dir / "bek.img";
    ASSERT_EQ(tavtest::Run({"sh", "-c", "gunzip -c \"$1\" > \"$2\"", "unpack", kVolumes + "/bek-xts128.img.gz", unpacked}),
              0);
    const std::pair<std::string, const char*> files[] = {{bek, "is not a key file"},
                                                         {dir.path(), "is not a regular file"},
                                                         {dir / "link.bek", "is a symbolic link"},
                                                         {dir / "fifo.bek", "is not a regular file"}};
    for (const auto& [file, what] : files) {
        std::string out;
        EXPECT_EQ(Tavolin({"info", "--key-file", file, unpacked}, &out), 1) << out;
        EXPECT_NE(out.find("the key file did not unlock"), std::string::npos) << file << ": " << out;
        EXPECT_NE(out.find("the key file " + file + " " + what), std::string::npos) << file << ": " << out;
    }
}

TEST_F(BitLockerTest, SecretsNeverReachTheLog) {
    std::string out;
    const std::string dest = tavtest::Blank(dir / "dest.img", "80M");
    Tavolin({"copy", "--password", "a-wrong-secret-7q", source, dest}, &out);
    Tavolin({"info", "--recovery-password", "111111-222222-333333-444444-555555-666666-777777-888888", source}, &out);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/var/log/tavolin", ec)) {
        const std::string log = tavtest::ReadFile(e.path().string());
        EXPECT_EQ(log.find("a-wrong-secret-7q"), std::string::npos) << e.path();
        EXPECT_EQ(log.find("111111-222222-333333"), std::string::npos) << e.path();
    }
}

}  // namespace
