// Boot repair of a copied Windows, on MBR and GPT loop disks whose
// identities sfdisk and sgdisk report: the drive letters in its SYSTEM
// hive's MountedDevices values and the loader entry of its boot stores,
// rewritten offline for the destination partition and read back with
// hivexget.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "bootfix/boot_files.h"
#include "bootfix/boot_stores.h"
#include "bootfix/mbr_code.h"
#include "bootfix/mounted_devices.h"
#include "bootfix/system_partition.h"
#include "support/hive_file.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

using tav::platform::HiveValue;

TEST(MountedDevices, LetterValuesAreRepointedAndGuidValuesLeftAlone) {
    const std::string S = "source-id-12", D = "dest-id-0012";
    std::vector<HiveValue> values{{"\\??\\Volume{1}", 3, S},  {"\\DosDevices\\E:", 3, D},
                                  {"\\DosDevices\\C:", 3, S}, {"\\DosDevices\\F:", 3, S},
                                  {"\\DosDevices\\G:", 3, D}, {"\\DosDevices\\H:", 3, S + "-longer"}};
    EXPECT_TRUE(tav::ReplaceDosDeviceValues(values, S, D));
    const std::vector<HiveValue> expected{{"\\??\\Volume{1}", 3, S},
                                          {"\\DosDevices\\C:", 3, D},   // the first that named the source
                                          {"\\DosDevices\\F:", 3, S},   // later ones stay
                                          {"\\DosDevices\\H:", 3, S + "-longer"}};
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].name, expected[i].name);
        EXPECT_EQ(values[i].data, expected[i].data) << values[i].name;
        EXPECT_EQ(values[i].type, 3u);
    }
    std::vector<HiveValue> none{{"\\DosDevices\\C:", 3, "other"}};
    EXPECT_FALSE(tav::ReplaceDosDeviceValues(none, S, D));
    EXPECT_EQ(none[0].data, "other");
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The identity as Windows records it, worked out from what sfdisk or sgdisk
// say of the disk.
std::string MbrIdentity(const std::string& disk, int partition) {
    std::string out;
    tavtest::Run({"sfdisk", "--disk-id", disk}, &out);
    const std::uint32_t signature = static_cast<std::uint32_t>(std::stoul(Trimmed(out), nullptr, 16));
    tavtest::Run({"sh", "-c", "sfdisk -d \"$1\" | grep \"$1$2 \" | sed 's/.*start= *\\([0-9]*\\).*/\\1/'", "s", disk,
                  std::to_string(partition)},
                 &out);
    const std::uint64_t start = std::stoull(Trimmed(out)) * 512;
    std::string id;
    for (int i = 0; i < 4; ++i) id.push_back(static_cast<char>(signature >> (8 * i)));
    for (int i = 0; i < 8; ++i) id.push_back(static_cast<char>(start >> (8 * i)));
    return id;
}

std::string SgdiskGuid(const std::vector<std::string>& args, const std::string& label) {
    std::string out;
    tavtest::Run(args, &out);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex(label + ": ([0-9A-Fa-f-]+)"))) << out;
    return tavtest::GuidBytes(m[1].str());
}

std::string GptIdentity(const std::string& disk, int partition) {
    return "DMIO:ID:" + SgdiskGuid({"sgdisk", "-i", std::to_string(partition), disk}, "unique GUID");
}

// The device element bcdedit writes for "partition=X:", built from what
// sfdisk and sgdisk report.
std::string ExpectedElement(const std::string& disk, int partition, bool gpt) {
    std::string e(88, '\0');
    e[0x10] = 6;
    e[0x18] = 0x48;
    if (gpt) {
        e.replace(0x20, 16, SgdiskGuid({"sgdisk", "-i", std::to_string(partition), disk}, "unique GUID"));
        e.replace(0x38, 16, SgdiskGuid({"sgdisk", "-p", disk}, "Disk identifier \\(GUID\\)"));
    } else {
        const std::string id = MbrIdentity(disk, partition);  // signature, then the byte offset
        e.replace(0x20, 8, id.substr(4));
        e[0x34] = 1;
        e.replace(0x38, 4, id.substr(0, 4));
    }
    return e;
}

class BootRepairTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        disk = dir / "disk.img";
        tavtest::Run({"truncate", "-s", "64M", disk});
        if (GetParam())
            ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+24M", "-n", "2:0:+24M", disk}), 0);
        else
            ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,24M,7\\n,24M,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
        S = GetParam() ? GptIdentity(disk, 1) : MbrIdentity(disk, 1);
        D = GetParam() ? GptIdentity(disk, 2) : MbrIdentity(disk, 2);
        loop = std::make_unique<tavtest::LoopDisk>(disk, 2);
        ASSERT_TRUE(loop->ok());
        for (int p : {1, 2}) ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop->Part(p)}), 0);
    }
    // Puts a copied system's hives on the destination.
    void PlaceHives(bool withSoftware) {
        const std::string system = dir / "SYSTEM";
        tavtest::WriteEmptyHive(system);
        std::string out;
        ASSERT_TRUE(tavtest::EditHive(system,
                                      {"add MountedDevices", "cd MountedDevices", "setval 3", "\\??\\Volume{4b1d}",
                                       tavtest::HexValue(3, S), "\\DosDevices\\C:", tavtest::HexValue(3, S),
                                       "\\DosDevices\\E:", tavtest::HexValue(3, D)},
                                      &out))
            << out;
        tavtest::NtfsMount m(loop->Part(2), dir / "place");
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(tavtest::Run({"mkdir", "-p", m.path() + "/WINDOWS/system32/config"}), 0);
        ASSERT_EQ(tavtest::Run({"cp", system, m.path() + "/WINDOWS/system32/config/SYSTEM"}), 0);
        if (withSoftware) {
            const std::string software = dir / "SOFTWARE";
            tavtest::WriteEmptyHive(software);
            ASSERT_TRUE(tavtest::EditHive(software,
                                          {"add Microsoft", "cd Microsoft", "add Windows NT", "cd Windows NT",
                                           "add CurrentVersion", "cd CurrentVersion", "setval 1", "SystemRoot",
                                           tavtest::HexValue(1, tavtest::Utf16("C:\\WINDOWS"))},
                                          &out))
                << out;
            ASSERT_EQ(tavtest::Run({"cp", software, m.path() + "/WINDOWS/system32/config/SOFTWARE"}), 0);
        }
    }
    // What hivexget reads back from the destination's SYSTEM hive.
    std::string ReadBack() {
        tavtest::NtfsMount m(loop->Part(2), dir / "read", true);
        EXPECT_TRUE(m.ok());
        std::string out;
        tavtest::Run({"hivexget", m.path() + "/WINDOWS/system32/config/SYSTEM", "\\MountedDevices"}, &out);
        return out;
    }
    void ExpectNothingMounted() {
        EXPECT_TRUE(tavtest::JobMountsOf(loop->path()).empty());
    }
    tavtest::TempDir dir;
    std::string disk, S, D;
    std::unique_ptr<tavtest::LoopDisk> loop;
};

std::string Line(const std::string& name, const std::string& bytes) {
    // hivexget doubles each backslash of a name.
    std::string line = "\"";
    for (char c : name) line.append(c == '\\' ? 2 : 1, c);
    line.append("\"=hex(3):");
    line.append(tavtest::HexValue(3, bytes).substr(6));
    return line;
}

TEST_P(BootRepairTest, TheCopysSystemLetterNamesTheDestination) {
    PlaceHives(false);
    const tav::LetterFix fix = tav::FixMountedDevices(loop->Part(2), loop->Part(1));
    EXPECT_EQ(fix.result, tav::LetterFixResult::kDone) << fix.text;
    const std::string hive = ReadBack();
    EXPECT_NE(hive.find(Line("\\DosDevices\\C:", D)), std::string::npos) << hive;
    EXPECT_EQ(hive.find("DosDevices\\\\E:"), std::string::npos) << "the stale letter of the destination: " << hive;
    EXPECT_NE(hive.find(Line("\\??\\Volume{4b1d}", S)), std::string::npos) << "the volume GUID value: " << hive;
    ExpectNothingMounted();
}

TEST_P(BootRepairTest, WithoutASourcePartitionTheCopysOwnSystemLetterStandsForIt) {
    PlaceHives(true);
    const tav::LetterFix fix = tav::FixMountedDevices(loop->Part(2), "");
    EXPECT_EQ(fix.result, tav::LetterFixResult::kDone) << fix.text;
    EXPECT_NE(ReadBack().find(Line("\\DosDevices\\C:", D)), std::string::npos);
    ExpectNothingMounted();
}

TEST_P(BootRepairTest, FailuresSayWhatIsMissing) {
    EXPECT_EQ(tav::FixMountedDevices(loop->Part(2), loop->Part(1)).result, tav::LetterFixResult::kNoSystem);
    tavtest::Run({"truncate", "-s", "8M", dir / "file.img"});
    EXPECT_EQ(tav::FixMountedDevices(dir / "file.img", "").result, tav::LetterFixResult::kNotAPartition);
    PlaceHives(false);  // no SOFTWARE hive: the copy's system letter is unknown
    EXPECT_EQ(tav::FixMountedDevices(loop->Part(2), "").result, tav::LetterFixResult::kNoSourceIdentity);
    EXPECT_NE(ReadBack().find(Line("\\DosDevices\\C:", S)), std::string::npos) << "left as it was";
    ExpectNothingMounted();
}

TEST_P(BootRepairTest, TheLoaderOfEveryStorePointsAtTheDestination) {
    const std::string store = dir / "BCD";
    tavtest::WriteEmptyHive(store);
    const std::string old = tavtest::HexValue(3, std::string(88, '\xEE'));
    std::vector<std::string> commands{"add Objects", "cd Objects"};
    for (const char* object : {tav::kLoaderEntry, "{9dea862c-5cdd-4e70-acc1-f32b344d4795}"})
        commands.insert(commands.end(), {std::string("add ") + object, std::string("cd ") + object, "add Elements", "cd Elements",
                                         "add 11000001", "cd 11000001", "setval 1", "Element", old, "cd ..",
                                         "add 21000001", "cd 21000001", "setval 1", "Element", old, "cd ..", "cd ..", "cd .."});
    std::string out;
    ASSERT_TRUE(tavtest::EditHive(store, commands, &out)) << out;

    tav::PartitionPlace place;
    std::string error;
    ASSERT_TRUE(tav::FindPartitionPlace(loop->Part(2), &place, &error)) << error;
    EXPECT_EQ(tav::EditBootStore(store, place), tav::StoreEditResult::kDone);
    const std::string expected = ExpectedElement(disk, 2, GetParam());
    // hivexget prints a binary value's bytes as they are.
    for (const char* element : {"11000001", "21000001"}) {
        tavtest::Run({"hivexget", store, std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\" + element, "Element"},
                     &out);
        EXPECT_EQ(out, expected) << element;
    }
    tavtest::Run({"hivexget", store, "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001", "Element"}, &out);
    EXPECT_EQ(out, std::string(88, '\xEE')) << "another object is left alone";

    // A store without the loader entry, and a file that is no hive, stay as
    // they were and say so.
    const std::string bare = dir / "bare";
    tavtest::WriteEmptyHive(bare);
    const std::string bareBytes = tavtest::ReadFile(bare);
    EXPECT_EQ(tav::EditBootStore(bare, place), tav::StoreEditResult::kNoLoader);
    EXPECT_EQ(tavtest::ReadFile(bare), bareBytes);
    tavtest::WriteFile(dir / "junk", "not a hive");
    EXPECT_EQ(tav::EditBootStore(dir / "junk", place), tav::StoreEditResult::kUnreadable);
}

INSTANTIATE_TEST_SUITE_P(Tables, BootRepairTest, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "Gpt" : "Mbr"); });

// Boot code goes only into an empty code area of an MBR disk: the source
// disk's own when it has some, else the generic one; the signature and the
// table never change.
TEST(MbrCode, AnEmptyCodeAreaGetsCodeAndNothingElseChanges) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "reads a system file as root";
    tavtest::TempDir dir;
    auto disk = [&](const std::string& name, const std::string& table) {
        const std::string path = dir / name;
        tavtest::Run({"truncate", "-s", "8M", path});
        tavtest::Run({"sh", "-c", "printf '" + table + "' | sfdisk -q \"$1\"", "t", path});
        return path;
    };
    const std::string dest = disk("dest.img", "label: dos\\n,4M,7,*\\n,,7\\n");
    const std::string before = tavtest::ReadFile(dest);
    ASSERT_EQ(before.substr(0, 440), std::string(440, '\0')) << "sfdisk left code behind";
    EXPECT_EQ(tav::EnsureMbrBootCode(dest, ""), tav::MbrCodeResult::kGeneric);
    std::string after = tavtest::ReadFile(dest);
    std::string generic = tavtest::ReadFile(tav::kGenericMbrCode);
    generic.resize(440, '\0');
    EXPECT_EQ(after.substr(0, 440), generic);
    EXPECT_EQ(after.substr(440), before.substr(440)) << "signature, table or anything behind them changed";
    EXPECT_EQ(tav::EnsureMbrBootCode(dest, ""), tav::MbrCodeResult::kKept);

    // A source disk's own code comes first.
    const std::string source = disk("source.img", "label: dos\\n,,7\\n");
    std::string sourceBytes = tavtest::ReadFile(source);
    for (int i = 0; i < 440; ++i) sourceBytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 1);
    tavtest::WriteFile(source, sourceBytes);
    const std::string fresh = disk("fresh.img", "label: dos\\n,,7\\n");
    const std::string freshBefore = tavtest::ReadFile(fresh);
    EXPECT_EQ(tav::EnsureMbrBootCode(fresh, source), tav::MbrCodeResult::kFromSource);
    after = tavtest::ReadFile(fresh);
    EXPECT_EQ(after.substr(0, 440), sourceBytes.substr(0, 440));
    EXPECT_EQ(after.substr(440), freshBefore.substr(440));

    // A GPT disk is left alone.
    const std::string gpt = dir / "gpt.img";
    tavtest::Run({"truncate", "-s", "8M", gpt});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:0", gpt}), 0);
    const std::string gptBefore = tavtest::ReadFile(gpt);
    EXPECT_EQ(tav::EnsureMbrBootCode(gpt, source), tav::MbrCodeResult::kNotMbr);
    EXPECT_EQ(tavtest::ReadFile(gpt), gptBefore);
}

// The boot set of a template: the files the selection takes, and the set
// placed on a FAT and on an NTFS system partition with its stores edited on
// the way; read back with mtools and ntfs-3g.
TEST(BootFiles, TheBootSetIsSelectedAndPlacedWithItsStoresEdited) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
    tavtest::TempDir dir;
    const std::string t = dir / "template";
    const std::string store = dir / "store";
    tavtest::WriteEmptyHive(store);
    std::string out;
    ASSERT_TRUE(tavtest::EditHive(store,
                                  {"add Objects", "cd Objects", std::string("add ") + tav::kLoaderEntry,
                                   std::string("cd ") + tav::kLoaderEntry, "add Elements", "cd Elements", "add 11000001",
                                   "add 21000001"},
                                  &out))
        << out;
    for (const std::string f : {"bootmgr", "bootmgr.bak", "readme.txt", "Boot/BCD", "Boot/fonts/wgl4.ttf",
                                 "EFI/Microsoft/Boot/BCD", "EFI/Microsoft/Boot/bcd", "efi/Boot/bootx64.efi", "Other/x"}) {
        std::filesystem::create_directories(std::filesystem::path(t + "/" + f).parent_path());
        if (std::filesystem::path(f).filename() == "BCD") {
            std::filesystem::copy_file(store, t + "/" + f);
        } else {
            tavtest::WriteFile(t + "/" + f, f == std::string("bootmgr") ? std::string(5000, 'B') : "content of " + f);
        }
    }
    auto list = [&](int selection) {
        std::vector<std::string> files;
        std::string problem;
        EXPECT_TRUE(tav::ListFiles(t, selection, &files, &problem)) << problem;
        return files;
    };
    EXPECT_EQ(list(tav::kBootSet),
              (std::vector<std::string>{"Boot/BCD", "Boot/fonts/wgl4.ttf", "EFI/Microsoft/Boot/BCD", "EFI/Microsoft/Boot/bcd",
                                        "bootmgr", "efi/Boot/bootx64.efi"}));
    EXPECT_EQ(list(tav::kSelectEfi),
              (std::vector<std::string>{"EFI/Microsoft/Boot/BCD", "EFI/Microsoft/Boot/bcd", "efi/Boot/bootx64.efi"}));
    EXPECT_EQ(list(tav::kSelectAll).size(), 9u);

    const std::string disk = dir / "disk.img";
    tavtest::Run({"truncate", "-s", "96M", disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,32M,c\\n,32M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
    tavtest::LoopDisk loop(disk, 3);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(tavtest::Run({"mkfs.fat", loop.Part(1)}), 0);  // FAT16 at this size
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(2)}), 0);
    tav::PartitionPlace place;
    std::string error;
    ASSERT_TRUE(tav::FindPartitionPlace(loop.Part(3), &place, &error)) << error;
    const std::string element = tav::PartitionDeviceElement(place);
    const std::string storeKey = std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\21000001";

    // FAT, read back with mtools.
    tav::BootSetResult fat = tav::PlaceBootSet(t, loop.Part(1), place);
    ASSERT_TRUE(fat.placed) << fat.problem;
    EXPECT_EQ(fat.stores, (std::vector<std::string>{"Boot/BCD", "EFI/Microsoft/Boot/BCD"}));
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", loop.Part(1), "::/EFI/Microsoft/Boot/BCD", dir / "fat-bcd"}), 0);
    tavtest::Run({"hivexget", dir / "fat-bcd", storeKey, "Element"}, &out);
    EXPECT_EQ(out, element);
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", loop.Part(1), "::/bootmgr", dir / "fat-bootmgr"}), 0);
    EXPECT_EQ(tavtest::ReadFile(dir / "fat-bootmgr"), std::string(5000, 'B'));
    EXPECT_NE(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", loop.Part(1), "::/readme.txt"}), 0) << "not part of the set";

    // NTFS, read back through ntfs-3g.
    tav::BootSetResult ntfs = tav::PlaceBootSet(t, loop.Part(2), place);
    ASSERT_TRUE(ntfs.placed) << ntfs.problem;
    {
        tavtest::NtfsMount m(loop.Part(2), dir / "sys", true);
        ASSERT_TRUE(m.ok());
        tavtest::Run({"hivexget", m.path() + "/Boot/BCD", storeKey, "Element"}, &out);
        EXPECT_EQ(out, element);
        EXPECT_EQ(tavtest::ReadFile(m.path() + "/Boot/fonts/wgl4.ttf"), "content of Boot/fonts/wgl4.ttf");
        EXPECT_FALSE(std::filesystem::exists(m.path() + "/Other"));
    }
    // A template without boot files says so and places nothing.
    std::filesystem::create_directories(dir / "empty");
    EXPECT_FALSE(tav::PlaceBootSet(dir / "empty", loop.Part(1), place).placed);
    EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty());
}

// The partition a copied Windows starts from, by the table's style, the
// destination's kind and whether it is a copy or a restore.
TEST(SystemPartitionChoice, ByStyleKindAndTask) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
    tavtest::TempDir dir;
    auto make = [&](const std::string& name, const std::vector<std::string>& tool) {
        const std::string path = dir / name;
        tavtest::Run({"truncate", "-s", "64M", path});
        std::vector<std::string> argv = tool;
        argv.push_back(path);
        EXPECT_EQ(tavtest::Run(argv), 0) << name;
        return path;
    };
    auto sfdisk = [](const std::string& table) {
        return std::vector<std::string>{"sh", "-c", "printf '" + table + "' | sfdisk -q \"$0\""};
    };
    // A primary, then an extended container (0x0F, as Windows makes it) with two logical partitions.
    tavtest::LoopDisk logical(make("logical.img", sfdisk("label: dos\\n,8M,7\\n,,f\\n,8M,7\\n,8M,7\\n")), 6);
    // Four primaries.
    tavtest::LoopDisk four(make("four.img", sfdisk("label: dos\\n,8M,7\\n,8M,7\\n,8M,7\\n,8M,7\\n")), 4);
    // Only an extended partition: no primary to start from.
    tavtest::LoopDisk none(make("none.img", sfdisk("label: dos\\n,,f\\n,8M,7\\n")), 5);
    // GPT, with and without a FAT partition.
    tavtest::LoopDisk esp(make("esp.img", {"sgdisk", "-n", "1:2048:+16M", "-t", "1:EF00", "-n", "2:0:+16M"}), 2);
    tavtest::LoopDisk bare(make("bare.img", {"sgdisk", "-n", "1:2048:+16M", "-n", "2:0:+16M"}), 2);
    ASSERT_TRUE(logical.ok() && four.ok() && none.ok() && esp.ok() && bare.ok());
    ASSERT_EQ(tavtest::Run({"mkfs.fat", esp.Part(1)}), 0);
    struct Case {
        std::string destination;
        bool restore;
        std::string chosen;  // "" when there is none
        bool gpt;
    } cases[] = {
        {logical.Part(1), false, logical.Part(1), false},  // a primary destination starts itself
        {logical.Part(5), false, logical.Part(1), false},  // a logical one: the first primary
        {logical.Part(6), true, logical.Part(1), false},   // a restore onto 5 and up: partition 1
        {logical.Part(1), true, logical.Part(1), false},
        {four.Part(4), true, four.Part(4), false},         // 4 of a disk with four: itself
        {four.Part(3), false, four.Part(3), false},
        {none.Part(5), false, "", false},
        {esp.Part(2), false, esp.Part(1), true},           // GPT: its FAT partition
        {esp.Part(2), true, esp.Part(1), true},
        {bare.Part(2), false, "", true},
    };
    for (const Case& c : cases) {
        const tav::SystemPartition s = tav::ChooseSystemPartition(c.destination, c.restore);
        EXPECT_EQ(s.path, c.chosen) << c.destination << (c.restore ? " (restore): " : " (copy): ") << s.why;
        EXPECT_EQ(s.gpt, c.gpt) << c.destination;
        if (c.chosen.empty()) {
            EXPECT_FALSE(s.why.empty());
        }
    }
}

}  // namespace

// A partition the caller turns down (the operation reads it, it is busy) is
// never chosen: on MBR the next primary partition takes its place, never an
// extended container of any type (0x05, 0x85 as well as 0x0F); where none is
// left, there is none, with every reason. The disks' MBRs carry boot code
// whose bytes 11-12 would read as a sector size (as Windows' own code does):
// their tables are still read in 512-byte sectors.
TEST(SystemPartitionChoice, NeverOneTheCheckTurnsDown) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
    tavtest::TempDir dir;
    auto make = [&](const std::string& name, const std::string& table) {
        const std::string path = dir / name;
        tavtest::Run({"truncate", "-s", "64M", path});
        EXPECT_EQ(tavtest::Run({"sh", "-c", "printf '" + table + "' | sfdisk -q \"$0\"", path}), 0) << name;
        EXPECT_EQ(tavtest::Run({"sh", "-c", "printf '\\372\\063\\300\\216\\320\\274\\000\\174\\216\\300\\216\\330\\276\\000\\174' "
                                            "| dd of=\"$0\" conv=notrunc status=none", path}),
                  0);
        return path;
    };
    tavtest::LoopDisk ext05(make("ext05.img", "label: dos\\n,8M,7\\n,8M,7\\n,,5\\n,8M,7\\n"), 5);
    tavtest::LoopDisk ext85(make("ext85.img", "label: dos\\n,8M,7\\n,8M,7\\n,,85\\n,8M,7\\n"), 5);
    tavtest::LoopDisk only(make("only.img", "label: dos\\n,8M,7\\n,,5\\n,8M,7\\n"), 5);
    ASSERT_TRUE(ext05.ok() && ext85.ok() && only.ok());
    const std::string gptDisk = dir / "esp.img";
    tavtest::Run({"truncate", "-s", "64M", gptDisk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+16M", "-t", "1:EF00", "-n", "2:0:+16M", gptDisk}), 0);
    tavtest::LoopDisk esp(gptDisk, 2);
    ASSERT_TRUE(esp.ok());
    ASSERT_EQ(tavtest::Run({"mkfs.fat", esp.Part(1)}), 0);
    struct Case {
        std::string destination;
        bool restore;
        std::vector<std::string> turnedDown;
        std::string chosen;  // "" when there is none
    } cases[] = {
        {ext05.Part(5), false, {}, ext05.Part(1)},
        {ext05.Part(5), false, {ext05.Part(1)}, ext05.Part(2)},
        {ext85.Part(5), false, {ext85.Part(1)}, ext85.Part(2)},
        {ext05.Part(5), false, {ext05.Part(1), ext05.Part(2)}, ""},
        {only.Part(5), false, {only.Part(1)}, ""},
        {ext05.Part(1), false, {ext05.Part(1)}, ""},  // a primary destination has no other choice
        {ext05.Part(2), false, {ext05.Part(1)}, ext05.Part(2)},
        {ext05.Part(5), true, {ext05.Part(1)}, ""},   // a restore onto 5 and up names partition 1
        {esp.Part(2), false, {esp.Part(1)}, ""},      // GPT: its EFI system partition or none
        {esp.Part(2), true, {}, esp.Part(1)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const tav::SystemPartition s =
            tav::ChooseSystemPartition(c.destination, c.restore, [&](const std::string& p) -> std::string {
                asked.push_back(p);
                for (const std::string& no : c.turnedDown)
                    if (p == no) return p + " is turned down by the test";
                return {};
            });
        const std::string name = c.destination + (c.restore ? " (restore)" : " (copy)");
        EXPECT_EQ(s.path, c.chosen) << name << ": " << s.why;
        for (const std::string& p : asked) {
            EXPECT_NE(p, ext05.Part(3)) << name << ": the 0x05 container was offered";
            EXPECT_NE(p, ext85.Part(3)) << name << ": the 0x85 container was offered";
            EXPECT_NE(p, only.Part(2)) << name << ": the 0x05 container was offered";
        }
        if (!c.chosen.empty()) continue;
        EXPECT_FALSE(s.why.empty()) << name;
        for (const std::string& no : c.turnedDown) {
            EXPECT_NE(s.why.find(no + " is turned down by the test"), std::string::npos) << name << ": " << s.why;
        }
    }
}
