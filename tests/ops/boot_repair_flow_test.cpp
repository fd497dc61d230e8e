// A system copy end to end through the command line, on loop disks made by
// sfdisk and sgdisk, with a synthetic Windows (SYSTEM and SOFTWARE hives
// written with hivexsh) and a boot template: the letters, the boot set and
// its store, the active flag and the MBR's boot code, read back with
// hivexget, mtools, ntfs-3g and the raw table.
#include <gtest/gtest.h>

#include <filesystem>

#include "bootfix/boot_stores.h"
#include "bootfix/mbr_code.h"
#include "bootfix/mounted_devices.h"
#include "support/cli.h"
#include "support/hive_file.h"
#include "support/loop_disk.h"
#include "support/system.h"
#include "support/windows_fixture.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Tavolin;

class BootRepairFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        // The template: bootmgr and a store whose loader entry is there to be pointed.
        templ = dir / "BCDFile";
        std::string error;
        ASSERT_TRUE(tavtest::MakeBootTemplate(templ, &error)) << error;
    }
    // An NTFS volume holding a Windows whose SYSTEM hive gives C: `identity`.
    void MakeWindows(const std::string& volume, const std::string& identity) {
        std::string error;
        ASSERT_TRUE(tavtest::MakeWindowsVolume(volume, identity, dir.path(), 200000, &error)) << error;
    }
    std::string Identity(const std::string& partition) {
        tav::PartitionPlace place;
        std::string error;
        EXPECT_TRUE(tav::FindPartitionPlace(partition, &place, &error)) << error;
        return tav::VolumeIdentity(place);
    }
    tavtest::TempDir dir;
    std::string templ;
};

TEST_F(BootRepairFlow, ASystemCopyOntoAnMbrDiskStartsFromIt) {
    const std::string disk = dir / "mbr.img";
    tavtest::Run({"truncate", "-s", "80M", disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,36M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    const std::string tableBefore = tavtest::ReadFile(disk).substr(440, 72);

    std::string out;
    ASSERT_EQ(Tavolin({"copy", "--boot-template", templ, loop.Part(1), loop.Part(2)}, &out), 0) << out;
    for (const char* said : {"drive letters:", "boot set: placed on", "is the active partition", "boot code"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    loop.Rescan(2);  // writing the table re-reads it: without udev, partx brings the nodes back

    const std::string D = Identity(loop.Part(2));
    const std::string bytes = tavtest::ReadFile(disk);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x1BE + 16]), 0x80u) << "the destination is active";
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x1BE]), 0x00u) << "and no other partition";
    std::string code = tavtest::ReadFile(tav::kGenericMbrCode);
    code.resize(440, '\0');
    EXPECT_EQ(bytes.substr(0, 440), code);
    std::string table = tableBefore;
    table[0x1BE + 16 - 440] = static_cast<char>(0x80);
    EXPECT_EQ(bytes.substr(440, 72), table) << "the signature and table changed beyond the active flag";
    {
        tavtest::NtfsMount m(loop.Part(2), dir / "check", true);
        ASSERT_TRUE(m.ok());
        tavtest::Run({"hivexget", m.path() + "/Windows/System32/config/SYSTEM", "\\MountedDevices", "\\DosDevices\\C:"},
                     &out);
        EXPECT_EQ(out, D);
        tavtest::Run({"hivexget", m.path() + "/Boot/BCD",
                      std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\11000001", "Element"},
                     &out);
        tav::PartitionPlace place;
        std::string error;
        ASSERT_TRUE(tav::FindPartitionPlace(loop.Part(2), &place, &error));
        EXPECT_EQ(out, tav::PartitionDeviceElement(place));
        EXPECT_EQ(tavtest::ReadFile(m.path() + "/bootmgr"), std::string(3000, 'M'));
    }
    EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty());
}

TEST_F(BootRepairFlow, ASystemRestoreOntoAGptDiskPutsTheBootSetOnItsEfiPartition) {
    const std::string disk = dir / "gpt.img";
    tavtest::Run({"truncate", "-s", "120M", disk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+34M", "-t", "1:EF00", "-n", "2:0:+36M", "-n", "3:0:0", disk}), 0);
    tavtest::LoopDisk loop(disk, 3);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(tavtest::Run({"mkfs.fat", loop.Part(1)}), 0);
    MakeWindows(loop.Part(2), Identity(loop.Part(2)));
    std::string out;
    const std::string image = dir / "system.tvb";
    ASSERT_EQ(Tavolin({"backup", loop.Part(2), image}, &out), 0) << out;
    const std::string gptBefore = tavtest::ReadFile(disk).substr(0, 34 * 512);
    // Restored onto partition 3: the copy's own C: stands for the source
    // (a restore has none), and the store goes onto the FAT partition.
    ASSERT_EQ(Tavolin({"restore", "--boot-template", templ, image, loop.Part(3)}, &out), 0) << out;
    EXPECT_NE(out.find("boot set: placed on " + loop.Part(1)), std::string::npos) << out;
    const std::string D = Identity(loop.Part(3));
    EXPECT_EQ(D.substr(0, 8), "DMIO:ID:");
    {
        tavtest::NtfsMount m(loop.Part(3), dir / "check", true);
        ASSERT_TRUE(m.ok());
        tavtest::Run({"hivexget", m.path() + "/Windows/System32/config/SYSTEM", "\\MountedDevices", "\\DosDevices\\C:"},
                     &out);
        EXPECT_EQ(out, D);
    }
    ASSERT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", loop.Part(1), "::/Boot/BCD", dir / "esp-bcd"}), 0);
    tavtest::Run({"hivexget", dir / "esp-bcd", std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\21000001",
                  "Element"},
                 &out);
    tav::PartitionPlace place;
    std::string error;
    ASSERT_TRUE(tav::FindPartitionPlace(loop.Part(3), &place, &error)) << error;
    EXPECT_EQ(out, tav::PartitionDeviceElement(place));
    EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 34 * 512), gptBefore) << "the GPT was written";
}

TEST_F(BootRepairFlow, DataCopiesAndImageFilesSkipTheBootRepair) {
    const std::string disk = dir / "data.img";
    tavtest::Run({"truncate", "-s", "80M", disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,36M,7\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk}), 0);
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(1)}), 0);
    std::string out;
    ASSERT_EQ(Tavolin({"copy", loop.Part(1), loop.Part(2)}, &out), 0) << out;
    EXPECT_NE(out.find("holds no Windows"), std::string::npos) << out;
    EXPECT_EQ(static_cast<unsigned char>(tavtest::ReadFile(disk)[0x1BE + 16]), 0u) << "nothing was activated";
    const std::string file = tavtest::Blank(dir / "copy.img", "40M");
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    ASSERT_EQ(Tavolin({"copy", loop.Part(1), file}, &out), 0) << out;
    EXPECT_NE(out.find("no partition of a disk"), std::string::npos) << out;
}

TEST_F(BootRepairFlow, AWindowsCopyOntoAGptDiskWithoutAnEfiPartitionIsRefusedBeforeWriting) {
    const std::string disk = dir / "noesp.img";
    tavtest::Run({"truncate", "-s", "80M", disk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+36M", "-n", "2:0:0", disk}), 0);
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(2)}), 0);
    const std::string before = tavtest::Hash(loop.Part(2));
    std::string out;
    EXPECT_EQ(Tavolin({"copy", "--boot-template", templ, loop.Part(1), loop.Part(2)}, &out), 1) << out;
    EXPECT_NE(out.find("without an EFI system partition"), std::string::npos) << out;
    EXPECT_NE(out.find("--no-boot-fix"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Hash(loop.Part(2)), before);
    // Too small to give an EFI system partition: refused all the same.
    const std::string table = tavtest::ReadFile(disk).substr(0, 34 * 512);
    EXPECT_EQ(Tavolin({"copy", "--make-esp", "--boot-template", templ, loop.Part(1), loop.Part(2)}, &out), 1) << out;
    EXPECT_NE(out.find("smaller than the 100 MiB"), std::string::npos) << out;
    EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 34 * 512), table);
    EXPECT_EQ(Tavolin({"copy", "--no-boot-fix", loop.Part(1), loop.Part(2)}, &out), 0) << out;
}

// --make-esp splits a FAT32 EF00 partition off the end of the destination,
// keeping the destination's identity, and the boot set goes there.
TEST_F(BootRepairFlow, MakeEspSplitsAnEfiSystemPartitionOffTheDestination) {
    const std::string disk = dir / "split.img";
    tavtest::Run({"truncate", "-s", "200M", disk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+36M", "-n", "2:0:0", "-c", "2:target", disk}), 0);
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    const std::string guid = Identity(loop.Part(2));
    std::string out;
    ASSERT_EQ(Tavolin({"copy", "--make-esp", "--boot-template", templ, loop.Part(1), loop.Part(2)}, &out), 0) << out;
    EXPECT_NE(out.find("made the EFI system partition"), std::string::npos) << out;
    loop.Rescan(3);
    tavtest::Run({"sgdisk", "-p", disk}, &out);
    EXPECT_NE(out.find("EF00"), std::string::npos) << out;
    EXPECT_NE(out.find("target"), std::string::npos) << "the destination keeps its name: " << out;
    EXPECT_EQ(Identity(loop.Part(2)), guid) << "and its unique GUID";
    std::string blkid;
    tavtest::Run({"blkid", "-o", "value", "-s", "TYPE", loop.Part(3)}, &blkid);
    EXPECT_EQ(blkid, "vfat\n");
    EXPECT_EQ(tavtest::Run({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", loop.Part(3), "::/Boot/BCD"}), 0);
    tavtest::ExpectSound(loop.Part(2));
}

// Without a template, the boot set comes from the partition the source disk
// starts from, its device elements moved from the source's places to the
// copy's: the loader from the source volume to the destination, the boot
// manager from the source's system partition to the chosen one.
TEST_F(BootRepairFlow, WithoutATemplateTheSourceDisksOwnBootSetIsMovedOver) {
    const std::string sourceDisk = dir / "source.img", destDisk = dir / "dest.img";
    tavtest::Run({"truncate", "-s", "80M", sourceDisk});
    tavtest::Run({"truncate", "-s", "48M", destDisk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\n,20M,7,*\n,,7\n' | sfdisk -q \"$1\"", "t", sourceDisk}), 0);
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf 'label: dos\n,,7\n' | sfdisk -q \"$1\"", "t", destDisk}), 0);
    tavtest::LoopDisk source(sourceDisk, 2), dest(destDisk, 1);
    ASSERT_TRUE(source.ok() && dest.ok());
    MakeWindows(source.Part(2), Identity(source.Part(2)));
    tav::PartitionPlace systemPlace, windowsPlace;
    std::string error, out;
    ASSERT_TRUE(tav::FindPartitionPlace(source.Part(1), &systemPlace, &error)) << error;
    ASSERT_TRUE(tav::FindPartitionPlace(source.Part(2), &windowsPlace, &error)) << error;
    // The source disk's system partition: bootmgr and a store that names it
    // for the boot manager and the Windows volume for the loader.
    const std::string store = dir / "source-BCD";
    tavtest::WriteEmptyHive(store);
    const std::string bootmgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
    ASSERT_TRUE(tavtest::EditHive(store,
                                  {"add Objects", "cd Objects", "add " + bootmgr, "cd " + bootmgr, "add Elements", "cd Elements",
                                   "add 11000001", "cd 11000001", "setval 1", "Element",
                                   tavtest::HexValue(3, tav::PartitionDeviceElement(systemPlace)), "cd ..",
                                   "add 12000004", "cd 12000004", "setval 1", "Element",
                                   tavtest::HexValue(3, tav::PartitionDeviceElement(systemPlace)), "cd ..", "cd ..", "cd ..",
                                   std::string("add ") + tav::kLoaderEntry, std::string("cd ") + tav::kLoaderEntry,
                                   "add Elements", "cd Elements", "add 11000001", "cd 11000001", "setval 1", "Element",
                                   tavtest::HexValue(3, tav::PartitionDeviceElement(windowsPlace)), "cd ..", "add 21000001",
                                   "cd 21000001", "setval 1", "Element",
                                   tavtest::HexValue(3, tav::PartitionDeviceElement(windowsPlace))},
                                  &out))
        << out;
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", source.Part(1)}), 0);
    {
        tavtest::NtfsMount m(source.Part(1), dir / "sys");
        ASSERT_TRUE(m.ok());
        fs::create_directories(m.path() + "/Boot");
        fs::copy_file(store, m.path() + "/Boot/BCD");
        tavtest::WriteFile(m.path() + "/bootmgr", "the source's boot manager");
    }

    ASSERT_EQ(Tavolin({"copy", source.Part(2), dest.Part(1)}, &out), 0) << out;
    EXPECT_NE(out.find("from the source disk's " + source.Part(1)), std::string::npos) << out;
    dest.Rescan(1);
    tav::PartitionPlace destPlace;
    ASSERT_TRUE(tav::FindPartitionPlace(dest.Part(1), &destPlace, &error)) << error;
    const std::string moved = tav::PartitionDeviceElement(destPlace);
    tavtest::NtfsMount m(dest.Part(1), dir / "check", true);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(tavtest::ReadFile(m.path() + "/bootmgr"), "the source's boot manager");
    auto element = [&](const std::string& object, const char* type) {
        std::string value;
        tavtest::Run({"hivexget", m.path() + "/Boot/BCD", "\\Objects\\" + object + "\\Elements\\" + type, "Element"}, &value);
        return value;
    };
    EXPECT_EQ(element(tav::kLoaderEntry, "11000001"), moved);
    EXPECT_EQ(element(tav::kLoaderEntry, "21000001"), moved);
    EXPECT_EQ(element(bootmgr, "11000001"), moved) << "the boot manager's device: the copy's system partition";
    EXPECT_EQ(element(bootmgr, "12000004"), tav::PartitionDeviceElement(systemPlace)) << "not a device element";
}

}  // namespace
