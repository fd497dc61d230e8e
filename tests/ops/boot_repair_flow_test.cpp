// A system copy end to end through the command line, on loop disks made by
// sfdisk and sgdisk, with a synthetic Windows (SYSTEM and SOFTWARE hives
// written with hivexsh) and a boot template: the letters, the boot set and
// its store, the active flag and the MBR's boot code, read back with
// hivexget, mtools, ntfs-3g and the raw table.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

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

// The boot manager's object in a store.
constexpr const char* kBootManagerEntry = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

// A disk image partitioned by sfdisk from `script`, as printf takes it.
void Sfdisk(const std::string& disk, const std::string& size, const std::string& script) {
    tavtest::Run({"truncate", "-s", size, disk});
    ASSERT_EQ(tavtest::Run({"sh", "-c", "printf '" + script + "' | sfdisk -q \"$1\"", "t", disk}), 0) << script;
}

// Something outside Tavolin keeps a partition busy while it runs: another
// program's exclusive open, or a mount (read-only, so that the mount itself
// changes no byte).
class Busy {
public:
    virtual ~Busy() = default;
};
class HeldOpen : public Busy {
public:
    explicit HeldOpen(const std::string& device) : fd_(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)) {}
    ~HeldOpen() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};
class MountedReadOnly : public Busy {
public:
    MountedReadOnly(const std::string& device, const std::string& point) : point_(point) {
        fs::create_directories(point);
        ok_ = tavtest::Run({"mount", "-o", "ro", device, point}) == 0;
    }
    ~MountedReadOnly() override {
        if (ok_) tavtest::Run({"umount", point_});
    }
    bool ok() const { return ok_; }

private:
    std::string point_;
    bool ok_ = false;
};

// Makes something busy for one case of a table; null when it could not.
using BusyMaker = std::function<std::unique_ptr<Busy>()>;
BusyMaker HeldBy(const std::string& device) {
    return [device]() -> std::unique_ptr<Busy> {
        auto h = std::make_unique<HeldOpen>(device);
        return h->ok() ? std::move(h) : nullptr;
    };
}
BusyMaker MountedAt(const std::string& device, const std::string& point) {
    return [device, point]() -> std::unique_ptr<Busy> {
        auto m = std::make_unique<MountedReadOnly>(device, point);
        return m->ok() ? std::move(m) : nullptr;
    };
}

// A run of tavolin while something is busy: refused, saying `said`.
struct BusyCase {
    const char* name;
    BusyMaker busy;
    std::vector<std::string> command;
    const char* said;
};

// Runs the case's command while its busy thing lasts; its exit status.
int RunWhileBusy(const BusyCase& c, std::string* out) {
    const std::unique_ptr<Busy> busy = c.busy();
    if (!busy) {
        ADD_FAILURE() << c.name << ": could not be made busy";
        return -1;
    }
    return Tavolin(c.command, out);
}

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
    // `system` becomes the source disk's system partition of the Windows on
    // `windows`: NTFS with bootmgr and a store that names it for the boot
    // manager and the Windows volume for the loader.
    void MakeSourceSystem(const std::string& system, const std::string& windows) {
        tav::PartitionPlace systemPlace, windowsPlace;
        std::string error, out;
        ASSERT_TRUE(tav::FindPartitionPlace(system, &systemPlace, &error)) << error;
        ASSERT_TRUE(tav::FindPartitionPlace(windows, &windowsPlace, &error)) << error;
        const std::string store = dir / "source-BCD";
        fs::remove(store);
        tavtest::WriteEmptyHive(store);
        const std::string bootmgr = kBootManagerEntry;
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
        ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", system}), 0);
        tavtest::NtfsMount m(system, dir / "sys");
        ASSERT_TRUE(m.ok());
        fs::create_directories(m.path() + "/Boot");
        fs::copy_file(store, m.path() + "/Boot/BCD");
        tavtest::WriteFile(m.path() + "/bootmgr", "the source's boot manager");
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
    tav::PartitionPlace systemPlace;
    std::string error, out;
    ASSERT_TRUE(tav::FindPartitionPlace(source.Part(1), &systemPlace, &error)) << error;
    MakeSourceSystem(source.Part(1), source.Part(2));
    if (HasFatalFailure()) return;
    const std::string bootmgr = kBootManagerEntry;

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

// An EFI system partition another program holds (as a mount at /boot/efi
// holds it) is never written: the run is refused before anything is
// written, saying why, from a copy as from bootfix. (A mounted system
// partition is shown on MBR below: FAT cannot be mounted everywhere the
// tests run.)
TEST_F(BootRepairFlow, ABusyEfiSystemPartitionIsNeverWritten) {
    const std::string disk = dir / "busy-esp.img";
    tavtest::Run({"truncate", "-s", "120M", disk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+34M", "-t", "1:EF00", "-n", "2:0:+36M", "-n", "3:0:0", disk}), 0);
    tavtest::LoopDisk loop(disk, 3);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(tavtest::Run({"mkfs.vfat", loop.Part(1)}), 0);
    MakeWindows(loop.Part(2), Identity(loop.Part(2)));
    const BusyCase cases[] = {
        {"held open exclusively, copy", HeldBy(loop.Part(1)),
         {"copy", "--boot-template", templ, loop.Part(2), loop.Part(3)}, "held by another program"},
        {"held open exclusively, bootfix", HeldBy(loop.Part(1)), {"bootfix", "--boot-template", templ, loop.Part(2)},
         "held by another program"},
    };
    for (const BusyCase& c : cases) {
        const std::string before = tavtest::Hash(loop.Part(1));
        const std::string dest = tavtest::Hash(c.command.back());
        const std::string gpt = tavtest::ReadFile(disk).substr(0, 34 * 512);
        std::string out;
        EXPECT_EQ(RunWhileBusy(c, &out), 1) << c.name << "\n" << out;
        EXPECT_NE(out.find("cannot take the boot set"), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.find("boot set: placed"), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(tavtest::Hash(loop.Part(1)), before) << c.name << ": the EFI system partition was written";
        // Refused before anything is written.
        EXPECT_EQ(tavtest::Hash(c.command.back()), dest) << c.name << ": the destination was written";
        EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 34 * 512), gpt) << c.name;
        EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty()) << c.name;
    }
    // Free again, the same copy places its boot set there.
    std::string out;
    EXPECT_EQ(Tavolin({"copy", "--boot-template", templ, loop.Part(2), loop.Part(3)}, &out), 0) << out;
    EXPECT_NE(out.find("boot set: placed on " + loop.Part(1)), std::string::npos) << out;
}

// A copy from a primary partition onto a logical one of the same MBR disk
// (its container of type 0x05, as sfdisk and older Windows write it): the
// source is never the system partition. Another primary partition takes the
// boot set and the active flag when it is free; where none may, the copy is
// refused saying why, and neither the source, nor the other primary, nor
// the disk's first sector, nor the destination is written.
TEST_F(BootRepairFlow, ACopyOntoALogicalPartitionOfItsOwnDiskNeverWritesTheSource) {
    const std::string beside = "label: dos\\n,36M,7\\n,24M,7\\n,,5\\n,36M,7\\n";
    enum class Use { kFree, kMounted, kHeld };
    struct Case {
        const char* name;
        std::string script;
        int spare;   // another primary partition, formatted NTFS; 0: none
        Use use;     // what another program does with it meanwhile
        int system;  // the partition expected to take the boot set; 0: none may
        const char* said;
    } cases[] = {
        {"the source is the only primary", "label: dos\\n,36M,7\\n,,5\\n,36M,7\\n", 0, Use::kFree, 0,
         "which this operation reads"},
        {"another primary beside it", beside, 2, Use::kFree, 2, ""},
        // "@" stands for the disk: its partitions named to place them.
        {"another primary after the container",
         "label: dos\\n@1 : start=2048, size=73728, type=7\\n@2 : start=75776, size=102400, type=5\\n"
         "@3 : start=178176, size=49152, type=7\\n@5 : start=77824, size=100352, type=7\\n",
         3, Use::kFree, 3, ""},
        {"the other primary is mounted", beside, 2, Use::kMounted, 0, "is mounted at"},
        {"the other primary is held by another program", beside, 2, Use::kHeld, 0, "held by another program"},
    };
    const int logical = 5;
    for (const Case& c : cases) {
        const std::string disk = dir / "logical.img";
        std::string script = c.script;
        for (std::size_t at = script.find('@'); at != std::string::npos; at = script.find('@', at))
            script.replace(at, 1, disk);
        Sfdisk(disk, "120M", script);
        std::string table;
        tavtest::Run({"sfdisk", "-d", disk}, &table);
        ASSERT_NE(table.find("type=5"), std::string::npos) << c.name << ": " << table;
        tavtest::LoopDisk loop(disk, logical);
        ASSERT_TRUE(loop.ok());
        MakeWindows(loop.Part(1), Identity(loop.Part(1)));
        if (c.spare != 0) {
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(c.spare)}), 0);
        }
        const std::string source = tavtest::Hash(loop.Part(1));
        const std::string spare = c.spare != 0 ? tavtest::Hash(loop.Part(c.spare)) : "";
        const std::string dest = tavtest::Hash(loop.Part(logical));
        const std::string start = tavtest::ReadFile(disk).substr(0, 512);
        std::string out;
        int code = -1;
        {
            std::unique_ptr<Busy> busy;
            if (c.use == Use::kMounted) {
                auto m = std::make_unique<tavtest::NtfsMount>(loop.Part(c.spare), dir / "spare", true);
                ASSERT_TRUE(m->ok()) << c.name;
                code = Tavolin({"copy", "--boot-template", templ, loop.Part(1), loop.Part(logical)}, &out);
            } else {
                if (c.use == Use::kHeld) {
                    auto h = std::make_unique<HeldOpen>(loop.Part(c.spare));
                    ASSERT_TRUE(h->ok()) << c.name;
                    busy = std::move(h);
                }
                code = Tavolin({"copy", "--boot-template", templ, loop.Part(1), loop.Part(logical)}, &out);
            }
        }
        EXPECT_EQ(tavtest::Hash(loop.Part(1)), source) << c.name << ": the source was written\n" << out;
        if (c.system == 0) {
            EXPECT_EQ(code, 1) << c.name << "\n" << out;
            EXPECT_NE(out.find("no primary partition of the MBR disk"), std::string::npos) << c.name << "\n" << out;
            EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
            EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 512), start) << c.name << ": the MBR was written";
            EXPECT_EQ(tavtest::Hash(loop.Part(logical)), dest) << c.name << ": refused, yet the destination was written";
            if (c.spare != 0) {
                EXPECT_EQ(tavtest::Hash(loop.Part(c.spare)), spare) << c.name << ": the busy one was written";
            }
        } else {
            EXPECT_EQ(code, 0) << c.name << "\n" << out;
            EXPECT_NE(out.find("boot set: placed on " + loop.Part(c.system)), std::string::npos) << c.name << "\n" << out;
            loop.Rescan(logical);
            const std::string bytes = tavtest::ReadFile(disk);
            for (int slot = 0; slot < 4; ++slot)
                EXPECT_EQ(static_cast<unsigned char>(bytes[0x1BE + 16 * slot]), slot == c.system - 1 ? 0x80u : 0x00u)
                    << c.name << ": slot " << slot;
            tav::PartitionPlace place;
            std::string error;
            ASSERT_TRUE(tav::FindPartitionPlace(loop.Part(logical), &place, &error)) << c.name << ": " << error;
            tavtest::NtfsMount m(loop.Part(c.system), dir / "check", true);
            ASSERT_TRUE(m.ok()) << c.name;
            EXPECT_EQ(tavtest::ReadFile(m.path() + "/bootmgr"), std::string(3000, 'M')) << c.name;
            tavtest::Run({"hivexget", m.path() + "/Boot/BCD",
                          std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\11000001", "Element"},
                         &out);
            EXPECT_EQ(out, tav::PartitionDeviceElement(place)) << c.name << ": the store points at the copy";
        }
        EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty()) << c.name;
    }
}

// The GPT of a disk another program uses is not split for an EFI system
// partition: refused before anything is written, the table and the
// destination as they were.
TEST_F(BootRepairFlow, MakeEspLeavesTheTableOfADiskAnotherProgramUses) {
    const std::string disk = dir / "split-busy.img";
    tavtest::Run({"truncate", "-s", "220M", disk});
    ASSERT_EQ(tavtest::Run({"sgdisk", "-n", "1:2048:+36M", "-n", "2:0:+150M", "-n", "3:0:0", disk}), 0);
    tavtest::LoopDisk loop(disk, 3);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    const std::string table = tavtest::ReadFile(disk).substr(0, 34 * 512);
    const std::string dest = tavtest::Hash(loop.Part(2));
    const BusyCase c{"a partition beside it held", HeldBy(loop.Part(3)),
                     {"copy", "--make-esp", "--boot-template", templ, loop.Part(1), loop.Part(2)}, "held by another program"};
    std::string out;
    EXPECT_EQ(RunWhileBusy(c, &out), 1) << out;
    EXPECT_NE(out.find("cannot be split off " + loop.Part(2)), std::string::npos) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 34 * 512), table) << "the GPT was written";
    EXPECT_EQ(tavtest::Hash(loop.Part(2)), dest) << "the destination was written";
}

// Without a template the boot set is read from the partition the source
// disk starts from: on a disk that also holds the destination, that
// partition is only read, as the source is. A third primary partition takes
// the boot set; without one the step fails saying why, and the source and
// its system partition keep their bytes either way.
TEST_F(BootRepairFlow, WithoutATemplateTheSourcesSystemPartitionIsOnlyRead) {
    struct Case {
        const char* name;
        std::string script;
        int spare;  // the primary partition expected to take the boot set; 0: none may
    } cases[] = {
        {"no other primary", "label: dos\\n,20M,7,*\\n,36M,7\\n,,5\\n,36M,7\\n", 0},
        {"a third primary", "label: dos\\n,20M,7,*\\n,36M,7\\n,20M,7\\n,,5\\n,36M,7\\n", 3},
    };
    const int logical = 5;
    for (const Case& c : cases) {
        const std::string disk = dir / "one-disk.img";
        Sfdisk(disk, "130M", c.script);
        tavtest::LoopDisk loop(disk, logical);
        ASSERT_TRUE(loop.ok());
        MakeWindows(loop.Part(2), Identity(loop.Part(2)));
        MakeSourceSystem(loop.Part(1), loop.Part(2));
        if (HasFatalFailure()) return;
        if (c.spare != 0) {
            ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(c.spare)}), 0);
        }
        const std::string system = tavtest::Hash(loop.Part(1)), source = tavtest::Hash(loop.Part(2));
        const std::string start = tavtest::ReadFile(disk).substr(0, 512);
        std::string out;
        const int code = Tavolin({"copy", loop.Part(2), loop.Part(logical)}, &out);
        EXPECT_EQ(tavtest::Hash(loop.Part(1)), system) << c.name << ": the source's system partition was written\n" << out;
        EXPECT_EQ(tavtest::Hash(loop.Part(2)), source) << c.name << ": the source was written";
        if (c.spare == 0) {
            EXPECT_EQ(code, 1) << c.name << "\n" << out;
            EXPECT_NE(out.find("no primary partition of the MBR disk"), std::string::npos) << c.name << "\n" << out;
            EXPECT_NE(out.find(loop.Part(1) + ", which this operation reads"), std::string::npos) << c.name << "\n" << out;
            EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 512), start) << c.name << ": the MBR was written";
        } else {
            EXPECT_EQ(code, 0) << c.name << "\n" << out;
            EXPECT_NE(out.find("boot set: placed on " + loop.Part(c.spare) + " from the source disk's " + loop.Part(1)),
                      std::string::npos)
                << c.name << "\n" << out;
            loop.Rescan(logical);
            tav::PartitionPlace place;
            std::string error;
            ASSERT_TRUE(tav::FindPartitionPlace(loop.Part(logical), &place, &error)) << c.name << ": " << error;
            tavtest::NtfsMount m(loop.Part(c.spare), dir / "check", true);
            ASSERT_TRUE(m.ok()) << c.name;
            EXPECT_EQ(tavtest::ReadFile(m.path() + "/bootmgr"), "the source's boot manager") << c.name;
            tavtest::Run({"hivexget", m.path() + "/Boot/BCD",
                          std::string("\\Objects\\") + tav::kLoaderEntry + "\\Elements\\11000001", "Element"},
                         &out);
            EXPECT_EQ(out, tav::PartitionDeviceElement(place)) << c.name << ": the store points at the copy";
        }
        EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty()) << c.name;
    }
}

// The disk's first sector (active flag, boot code) is written only while
// the disk is free: with another partition of it mounted or held by another
// program, the step says so and the sector keeps its bytes.
TEST_F(BootRepairFlow, TheMbrOfADiskAnotherProgramUsesIsNotWritten) {
    const std::string disk = dir / "shared.img";
    Sfdisk(disk, "110M", "label: dos\\n,36M,7\\n,36M,7\\n,,7\\n");
    tavtest::LoopDisk loop(disk, 3);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", loop.Part(3)}), 0);
    const BusyCase cases[] = {
        {"a partition beside it held", HeldBy(loop.Part(3)), {"copy", "--boot-template", templ, loop.Part(1), loop.Part(2)},
         "held by another program"},
        {"a partition beside it mounted",
         [&]() -> std::unique_ptr<Busy> {
             struct Mounted : Busy {
                 Mounted(const std::string& device, const std::string& point) : mount(device, point, true) {}
                 tavtest::NtfsMount mount;
             };
             auto m = std::make_unique<Mounted>(loop.Part(3), dir / "beside");
             return m->mount.ok() ? std::move(m) : nullptr;
         },
         {"copy", "--boot-template", templ, loop.Part(1), loop.Part(2)}, "held by another program"},
    };
    for (const BusyCase& c : cases) {
        const std::string start = tavtest::ReadFile(disk).substr(0, 512);
        std::string out;
        EXPECT_EQ(RunWhileBusy(c, &out), 1) << c.name << "\n" << out;
        EXPECT_NE(out.find("the active flag cannot be set on " + loop.Part(2)), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(tavtest::ReadFile(disk).substr(0, 512), start) << c.name << ": the MBR was written";
    }
}

// bootfix claims DEST as a copy claims its destination: mounted, held by
// another program, mounted through another loop device over the same disk
// image, or the --source itself, it is refused and nothing of the disk is
// written.
TEST_F(BootRepairFlow, BootfixRefusesABusyDestinationAndWritesNothing) {
    const std::string disk = dir / "bootfix.img";
    Sfdisk(disk, "80M", "label: dos\\n,36M,7\\n,,7\\n");
    tavtest::LoopDisk loop(disk, 2);
    ASSERT_TRUE(loop.ok());
    MakeWindows(loop.Part(1), Identity(loop.Part(1)));
    MakeWindows(loop.Part(2), Identity(loop.Part(1)));
    const BusyCase cases[] = {
        {"mounted", MountedAt(loop.Part(2), dir / "dest"), {"bootfix", "--boot-template", templ, loop.Part(2)},
         "is mounted at"},
        {"held open exclusively", HeldBy(loop.Part(2)), {"bootfix", "--boot-template", templ, loop.Part(2)},
         "held by another program"},
        {"mounted through another loop device",
         [&]() -> std::unique_ptr<Busy> {
             struct Alias : Busy {
                 Alias(const std::string& image, const std::string& point) : loop(image, 2), mount(loop.Part(2), point) {}
                 tavtest::LoopDisk loop;
                 MountedReadOnly mount;
             };
             auto a = std::make_unique<Alias>(disk, dir / "alias");
             return a->loop.ok() && a->mount.ok() ? std::move(a) : nullptr;
         },
         {"bootfix", "--boot-template", templ, loop.Part(2)}, "is mounted at"},
        {"the source itself", [] { return std::make_unique<Busy>(); },
         {"bootfix", "--boot-template", templ, "--source", loop.Part(2), loop.Part(2)}, "shares storage"},
    };
    for (const BusyCase& c : cases) {
        const std::string before = tavtest::Hash(disk);
        std::string out;
        EXPECT_EQ(RunWhileBusy(c, &out), 1) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.find("drive letters:"), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(tavtest::Hash(disk), before) << c.name << ": the disk was written";
        EXPECT_TRUE(tavtest::JobMountsOf(loop.path()).empty()) << c.name;
    }
    // Free, the same DEST is repaired.
    std::string out;
    EXPECT_EQ(Tavolin({"bootfix", "--boot-template", templ, loop.Part(2)}, &out), 0) << out;
    EXPECT_NE(out.find("boot set: placed on " + loop.Part(2)), std::string::npos) << out;
}

}  // namespace
