// A whole disk copied onto a blank disk of another size: the table read
// back by sgdisk and sfdisk, every NTFS volume through ntfs-3g, the EFI
// system partition through mtools, ext4 through e2fsck; and the disks a
// copy must not touch left byte for byte as they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <functional>

#include "support/cli.h"
#include "support/disk_tables.h"
#include "support/hive_file.h"
#include "support/loop_disk.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Run;

// Runs `argv` through tavtest::Run and returns its exit status, filling `out` when one is given;
// it is a shorter name for the many tool calls below.
int Sh(const std::vector<std::string>& argv, std::string* out = nullptr) { return tavtest::Run(argv, out); }

using tavtest::Disks;
using tavtest::Field;
using tavtest::FatFile;
using tavtest::Partition;
using tavtest::Range;
using tavtest::ReadTable;
using tavtest::Table;
using tavtest::WithPartition;

// Each test gets the folder of shared source disks (`disks_`, holding gpt.img and mbr.img) and a
// temporary folder `dir_` of its own for the disks it writes.
class DiskCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loop devices and mounts need root, so without it every test here is skipped rather than
        // failed.
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root (loop devices, mounts)";
        // Disks() yields the folder the source disks live in, and an empty string when they could
        // not be made; the assert below turns that into a failure before any test body runs.
        disks_ = Disks();
        ASSERT_FALSE(disks_.empty()) << "the test disks could not be made";
    }
    // Path of the folder holding the shared source disks; tests read from it and copy out of it,
    // never writing to those files in place.
    std::string disks_;
    tavtest::TempDir dir_;
};

TEST_F(DiskCopyTest, AWindowsGptDiskGoesOntoHalfTheSameAndTwiceItsSize) {
    // The GPT disk has five partitions, taken below as the EFI system, reserved, Windows, recovery
    // and one more volume in that order.
    const std::string source = disks_ + "/gpt.img";
    const Table before = ReadTable(source);
    ASSERT_EQ(before.partitions.size(), 5u);
    // Hashed before any copy so that the last line of the test can show the source was only read.
    const std::string sourceHash = tavtest::Hash(source);
    const struct {
        const char* size;
        bool keepIds;
        const char* espSize;  // --size for the EFI system partition: made anew
    } cases[] = {{"512M", false, nullptr}, {"1G", true, nullptr}, {"2G", false, nullptr}, {"1G", false, "1=200M"}, {"512M", false, "1=40M"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The destination file name carries the size and an "-esp" mark so that two "1G" cases
        // never share one file.
        const std::string dest = tavtest::Blank(dir_ / (std::string(c.size) + (c.espSize ? "-esp" : "") + ".img"), c.size);
        std::vector<std::string> args{"disk", "copy", "--yes"};
        if (c.keepIds) args.push_back("--keep-ids");
        if (c.espSize) args.insert(args.end(), {"--size", c.espSize});
        args.insert(args.end(), {source, dest});
        std::string out;
        ASSERT_EQ(tavtest::Tavolin(args, &out), 0) << out;
        EXPECT_NE(out.find("disk copy finished"), std::string::npos) << out;

        std::string verify;
        // sgdisk -v checks the written GPT headers and entries; its exit status is not used, only
        // its "No problems found" text.
        Sh({"sgdisk", "-v", dest}, &verify);
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        const Table after = ReadTable(dest);
        ASSERT_EQ(after.label, "gpt");
        ASSERT_EQ(after.partitions.size(), before.partitions.size());
        // The disk GUID matches the source exactly when --keep-ids was given, and differs
        // otherwise.
        EXPECT_EQ(after.id == before.id, c.keepIds) << after.id;
        for (std::size_t i = 0; i < after.partitions.size(); ++i) {
            const Partition& a = after.partitions[i];
            const Partition& b = before.partitions[i];
            const int n = static_cast<int>(i) + 1;
            // Every copied partition starts on a multiple of 2048 sectors, which with 512-byte
            // sectors is 1 MiB.
            EXPECT_EQ(a.start % 2048, 0u) << n;
            EXPECT_EQ(a.type, b.type) << n;
            EXPECT_EQ(a.name, b.name) << n;
            // As with the disk GUID, each partition GUID is kept only under --keep-ids.
            EXPECT_EQ(a.uuid == b.uuid, c.keepIds) << n;
            // The attribute flags are compared as sgdisk prints them for partition n on both
            // disks.
            EXPECT_EQ(Field(dest, n, "Attribute flags"), Field(source, n, "Attribute flags")) << n;
        }
        // The EFI system (unless given a size), reserved and recovery partitions keep their size.
        for (int i : {0, 1, 3}) {
            // Index 0 is skipped only when the case gives partition 1 a new size, since then its
            // size is meant to change.
            if (i != 0 || !c.espSize) {
                EXPECT_EQ(after.partitions[i].size, before.partitions[i].size) << i + 1;
            }
        }

        // Range exposes one partition of a disk file as a path, so FAT and NTFS tools can read it
        // in place.
        Range espFrom(source, before.partitions[0]), espTo(dest, after.partitions[0]);
        for (const char* file : {"/EFI/BOOT/BOOTX64.EFI", "/EFI/Microsoft/Boot/BCD", "/EFI/Microsoft/Boot/bootmgfw.efi"})
            EXPECT_EQ(FatFile(espTo.path(), file), FatFile(espFrom.path(), file)) << file;
        // Only a remade EFI system partition is checked for FAT type, ID, label and file
        // attributes; a carried one already matched file for file above.
        if (c.espSize) {
            // Made anew at its new size: the same kind of FAT, volume ID, label and attributes.
            EXPECT_EQ(after.partitions[0].size * 512, (std::string(c.espSize) == "1=40M" ? 40ull : 200ull) << 20);
            std::string blkid;
            Sh({"blkid", "-p", "-o", "export", espTo.path()}, &blkid);
            EXPECT_NE(blkid.find("UUID=1234-ABCD"), std::string::npos) << blkid;
            EXPECT_NE(blkid.find("LABEL=SYSTEM"), std::string::npos) << blkid;
            EXPECT_NE(blkid.find("VERSION=FAT32"), std::string::npos) << blkid;
            std::string attrib;
            Sh({"env", "MTOOLS_SKIP_CHECK=1", "mattrib", "-i", espTo.path(), "::/EFI/Microsoft/Boot/BCD"}, &attrib);
            // mattrib prints the attribute letters before the "::/" path, so only that prefix is
            // searched for H and S.
            const std::string flags = attrib.substr(0, attrib.find("::/"));
            EXPECT_NE(flags.find('H'), std::string::npos) << attrib;
            EXPECT_NE(flags.find('S'), std::string::npos) << attrib;
            std::string fsck;
            EXPECT_EQ(Sh({"fsck.fat", "-n", espTo.path()}, &fsck), 0) << fsck;
        }
        std::string zeros;
        Range msr(dest, after.partitions[1]);
        // The reserved partition must hold only zeros: cmp reads exactly its size in bytes from it
        // and from /dev/zero and exits 0 only if all match.
        EXPECT_EQ(Sh({"cmp", "-n", std::to_string(after.partitions[1].size * 512), msr.path(), "/dev/zero"}, &zeros), 0)
            << zeros;
        // Partitions 3 to 5 are each checked as a sound file system and for the same content as
        // the source partition.
        for (int i : {2, 3, 4}) {
            SCOPED_TRACE(i + 1);
            Range from(source, before.partitions[static_cast<std::size_t>(i)]);
            Range to(dest, after.partitions[static_cast<std::size_t>(i)]);
            tavtest::ExpectSound(to.path());
            tavtest::ExpectSameContent(from.path(), to.path(), i == 2 ? 100 : 4);
        }
    }
    // The source disk hash is unchanged after all five copies.
    EXPECT_EQ(tavtest::Hash(source), sourceHash);
}

TEST_F(DiskCopyTest, AnMbrDiskOntoASmallerOneKeepsSystemReservedAndItsLogicalPartitions) {
    const std::string source = disks_ + "/mbr.img";
    const Table before = ReadTable(source);
    // The MBR disk has five table entries, the fifth of which is read below as ext4.
    ASSERT_EQ(before.partitions.size(), 5u);
    const std::string dest = tavtest::Blank(dir_ / "small.img", "400M");
    std::string out;
    // The 400M destination is smaller than the source, so this copy only succeeds if partitions
    // are shrunk to fit.
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, dest}, &out), 0) << out;
    // The shared helper checks the carried MBR table and its volumes against the source.
    tavtest::ExpectMbrDiskCarried(source, dest);
    const Range ext(dest, ReadTable(dest).partitions.at(4));
    std::string files;
    // debugfs lists /user inside the fifth partition; a file found there shows the ext4 volume
    // came across with its folders.
    Sh({"debugfs", "-R", "ls -l /user", ext.path()}, &files);
    EXPECT_NE(files.find("photo.jpg"), std::string::npos) << files;
}

// The partition device element a boot store holds for a GPT partition.
std::string DeviceElement(const std::string& partitionGuid, const std::string& diskGuid) {
    // An 88-byte element of zero bytes with two fixed bytes set; the partition GUID goes in at
    // 0x20 and the disk GUID at 0x38.
    std::string e(88, '\0');
    e[0x10] = 6;
    e[0x18] = 0x48;
    // Each GUID must be exactly 16 bytes, as GuidBytes gives; otherwise replace would change the
    // length from 88 and shift the disk GUID.
    e.replace(0x20, 16, partitionGuid);
    e.replace(0x38, 16, diskGuid);
    return e;
}

// A Windows on the source disk that names its partitions (the letters of
// its SYSTEM hive, its recovery record, the boot store on the EFI system
// partition, a ramdisk device nested in an element): after the copy, each
// names the copy's partition, as hivexget, mtools and ntfs-3g read them.
TEST_F(DiskCopyTest, TheCopiedWindowsAndItsBootStoreNameTheCopysPartitions) {
    const std::string source = dir_ / "source.img";
    // The shared GPT disk is copied (keeping its holes) because this test writes into the Windows
    // and EFI partitions of its source.
    ASSERT_EQ(Sh({"cp", "--sparse=always", disks_ + "/gpt.img", source}), 0);
    Table t = ReadTable(source);
    ASSERT_EQ(t.partitions.size(), 5u);
    // The GUIDs are turned into their raw 16-byte form, as they are stored inside the hive values
    // and boot store elements.
    const std::string disk = tavtest::GuidBytes(t.id);
    const std::string windows = tavtest::GuidBytes(t.partitions[2].uuid), recovery = tavtest::GuidBytes(t.partitions[3].uuid);
    // Byte offset of the recovery partition on the source disk, later written into ReAgent.xml and
    // expected to be rewritten for the copy.
    const std::uint64_t recoveryAt = t.partitions[3].start * 512;
    {
        std::string out;
        // A loop device over just the Windows partition, using its byte offset and length, so
        // ntfs-3g can mount it.
        ASSERT_EQ(Sh({"losetup", "--find", "--show", "--offset", std::to_string(t.partitions[2].start * 512), "--sizelimit",
                      std::to_string(t.partitions[2].size * 512), source},
                     &out),
                  0);
        // losetup --show prints the device path followed by a newline; only the path is kept.
        const std::string loop = out.substr(0, out.find('\n'));
        const std::string system = dir_ / "SYSTEM";
        tavtest::WriteEmptyHive(system);
        // The SYSTEM hive maps drive C: to the Windows partition and a volume name to the recovery
        // partition, each as "DMIO:ID:" followed by raw GUID bytes.
        ASSERT_TRUE(tavtest::EditHive(system, {"add MountedDevices", "cd MountedDevices", "setval 2", "\\DosDevices\\C:",
                                               tavtest::HexValue(3, "DMIO:ID:" + windows),
                                               "\\??\\Volume{6f3b0001-0000-0000-0000-100000000000}",
                                               tavtest::HexValue(3, "DMIO:ID:" + recovery)}));
        {
            tavtest::NtfsMount m(loop, dir_ / "win");
            ASSERT_TRUE(m.ok());
            fs::create_directories(m.path() + "/Windows/System32/config");
            fs::create_directories(m.path() + "/Windows/System32/Recovery");
            fs::copy_file(system, m.path() + "/Windows/System32/config/SYSTEM");
            // The recovery record names the recovery partition by its byte offset and the disk
            // GUID, the two values a copy changes.
            tavtest::WriteFile(m.path() + "/Windows/System32/Recovery/ReAgent.xml",
                               "<?xml version='1.0' encoding='utf-8'?>\n<WindowsRE version=\"2.0\">"
                               "<WinreBCD id=\"{9f1c0000-0000-0000-0000-000000000001}\"/>"
                               "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"" +
                                   std::to_string(recoveryAt) + "\" guid=\"{" + t.id + "}\"/></WindowsRE>\n");
        }
        // Detached only after the NtfsMount scope has closed, so the partition is no longer in
        // use.
        Sh({"losetup", "-d", loop});
        // The boot store: the loader on Windows' partition, WinRE's ramdisk on the recovery partition.
        const std::string bcd = dir_ / "BCD";
        tavtest::WriteEmptyHive(bcd);
        // The ramdisk element nests a device element after 0x30 bytes of 0x01 and is followed by a
        // path, so the copy has to find and rewrite GUIDs that are not at the element's start.
        const std::string ramdisk = std::string(0x30, '\x01') + DeviceElement(recovery, disk) + "\\Recovery\\WindowsRE\\Winre.wim";
        // Element 11000001 of {loader} holds the Windows device and 11000002 the ramdisk; both are
        // checked byte for byte after the copy.
        ASSERT_TRUE(tavtest::EditHive(
            bcd, {"add Objects", "cd Objects", "add {loader}", "cd {loader}", "add Elements", "cd Elements", "add 11000001",
                  "cd 11000001", "setval 1", "Element", tavtest::HexValue(3, DeviceElement(windows, disk)), "cd ..",
                  "add 11000002", "cd 11000002", "setval 1", "Element", tavtest::HexValue(3, ramdisk)}));
        std::string espLoop;
        // A second loop device over the EFI system partition, so mtools can write the boot store
        // onto its FAT.
        ASSERT_EQ(Sh({"losetup", "--find", "--show", "--offset", std::to_string(t.partitions[0].start * 512), "--sizelimit",
                      std::to_string(t.partitions[0].size * 512), source},
                     &espLoop),
                  0);
        espLoop = espLoop.substr(0, espLoop.find('\n'));
        EXPECT_EQ(Sh({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-o", "-i", espLoop, bcd, "::/EFI/Microsoft/Boot/BCD"}), 0);
        Sh({"losetup", "-d", espLoop});
    }
    // The destination (1536M) differs from the source, so new partition GUIDs are drawn and every
    // stored reference has to be rewritten.
    const std::string dest = tavtest::Blank(dir_ / "dest.img", "1536M");
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, dest}, &out), 0) << out;
    // The copy reports how many references it rewrote; two drive letters and volume names and one
    // recovery record match what was written above.
    EXPECT_NE(out.find("the Windows on partition 3 names the copy's partitions (2 drive letters and volume names, 1 recovery"),
              std::string::npos)
        << out;
    const Table c = ReadTable(dest);
    ASSERT_EQ(c.partitions.size(), 5u);
    const std::string newDisk = tavtest::GuidBytes(c.id);
    const std::string newWindows = tavtest::GuidBytes(c.partitions[2].uuid);
    const std::string newRecovery = tavtest::GuidBytes(c.partitions[3].uuid);
    // Without a new disk GUID the checks below could pass with nothing rewritten.
    ASSERT_NE(newDisk, disk);
    {
        Range win(dest, c.partitions[2]);
        // Mounted read-only (third argument true) so that checking the copy does not change it.
        tavtest::NtfsMount m(win.path(), dir_ / "check", true);
        ASSERT_TRUE(m.ok());
        Sh({"hivexget", m.path() + "/Windows/System32/config/SYSTEM", "\\MountedDevices", "\\DosDevices\\C:"}, &out);
        EXPECT_EQ(out, "DMIO:ID:" + newWindows);
        Sh({"hivexget", m.path() + "/Windows/System32/config/SYSTEM", "\\MountedDevices",
            "\\??\\Volume{6f3b0001-0000-0000-0000-100000000000}"},
           &out);
        EXPECT_EQ(out, "DMIO:ID:" + newRecovery);
        const std::string agent = tavtest::ReadFile(m.path() + "/Windows/System32/Recovery/ReAgent.xml");
        // The recovery offset must now be the copy's recovery partition start times 512, next to
        // the copy's disk GUID.
        EXPECT_NE(agent.find("offset=\"" + std::to_string(c.partitions[3].start * 512) + "\" guid=\"{" + c.id + "}\""),
                  std::string::npos)
            << agent;
    }
    Range esp(dest, c.partitions[0]);
    // The boot store is taken off the copy's EFI system partition into a file, because hivexget
    // reads a hive file.
    ASSERT_EQ(Sh({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", esp.path(), "::/EFI/Microsoft/Boot/BCD", dir_ / "copied-bcd"}), 0);
    Sh({"hivexget", dir_ / "copied-bcd", "\\Objects\\{loader}\\Elements\\11000001", "Element"}, &out);
    EXPECT_EQ(out, DeviceElement(newWindows, newDisk));
    Sh({"hivexget", dir_ / "copied-bcd", "\\Objects\\{loader}\\Elements\\11000002", "Element"}, &out);
    // The nested device in the ramdisk element carries the new recovery and disk GUIDs, and its
    // prefix and path are left as they were.
    EXPECT_EQ(out, std::string(0x30, '\x01') + DeviceElement(newRecovery, newDisk) + "\\Recovery\\WindowsRE\\Winre.wim");
}

// A BitLocker partition: opened with its key and copied in clear (said at
// the start and the end), carried as it is without one, refused with a
// wrong one before anything is written.
TEST_F(DiskCopyTest, ABitLockerPartitionGoesInClearWithItsKeyAndAsItIsWithout) {
    const std::string volumes = TAVOLIN_WINDOWS_VOLUMES;
    // Skips when the BitLocker volumes are absent, since the fixture is built from them.
    if (!fs::exists(volumes + "/bitlocker/password-xts128.img.gz")) GTEST_SKIP() << "no BitLocker volumes";
    const std::string fixture = std::string(TAVOLIN_FIXTURE_DIR) + "/bitlocker-password";
    // The clear fixture (whole.img and files.sha256) is built once by the script and reused on
    // later runs.
    if (!fs::exists(fixture + "/whole.img")) {
        ASSERT_EQ(Sh({"bash", TAVOLIN_BITLOCKER_FIXTURE_SCRIPT, volumes + "/bitlocker/password-xts128.img.gz", fixture,
                      "-upassword12!@"}),
                  0);
    }
    const std::string source = tavtest::Blank(dir_ / "bl-disk.img", "120M");
    // Two partitions, 80M and 6M, both of type 0700, the first for the BitLocker volume.
    ASSERT_EQ(Sh({"sgdisk", "-n1:2048:+80M", "-t1:0700", "-n2:0:+6M", "-t2:0700", source}), 0);
    const Table t = ReadTable(source);
    ASSERT_EQ(t.partitions.size(), 2u);
    // The fixture volume is written at the first partition's byte offset; notrunc keeps the rest
    // of the disk, and sparse skips zero blocks.
    ASSERT_EQ(Sh({"dd", "if=" + fixture + "/whole.img", "of=" + source, "bs=1M", "conv=notrunc,sparse", "status=none",
                  "oflag=seek_bytes", "seek=" + std::to_string(t.partitions[0].start * 512)}),
              0);
    // The second partition gets a plain NTFS volume, unpacked straight onto the disk at its byte
    // offset.
    ASSERT_EQ(Sh({"sh", "-c", "gunzip -c \"$1\" | dd of=\"$2\" bs=1M conv=notrunc status=none oflag=seek_bytes seek=$3", "put",
                  volumes + "/winxp-1k-clusters-deleted.img.gz", source, std::to_string(t.partitions[1].start * 512)}),
              0);

    std::string out;
    const std::string wrong = tavtest::Blank(dir_ / "wrong.img", "200M");
    // The password is one character short of the one the fixture was made with, so the copy must
    // fail with status 1 naming partition 1.
    EXPECT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", "--password", "password12!", source, wrong}, &out), 1) << out;
    EXPECT_NE(out.find("partition 1: "), std::string::npos) << out;
    // A fresh blank of the same size hashes the same, so a wrong key wrote nothing at all.
    EXPECT_EQ(tavtest::Hash(wrong), tavtest::Hash(tavtest::Blank(dir_ / "blank.img", "200M")));

    const std::string clear = tavtest::Blank(dir_ / "clear.img", "200M");
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", "--password", "password12!@", source, clear}, &out), 0) << out;
    std::size_t said = 0;
    // Counts every occurrence of "NOT encrypted": the warning must appear twice, once at the start
    // and once at the end.
    for (std::size_t at = out.find("NOT encrypted"); at != std::string::npos; at = out.find("NOT encrypted", at + 1)) ++said;
    EXPECT_EQ(said, 2u) << out;
    const Table c = ReadTable(clear);
    ASSERT_EQ(c.partitions.size(), 2u);
    {
        // With the key, partition 1 of the copy is a plain NTFS volume that mounts and matches the
        // fixture's file hashes.
        Range part(clear, c.partitions[0]);
        tavtest::ExpectSound(part.path());
        tavtest::NtfsMount m(part.path(), dir_ / "clear-mnt", true);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && sha256sum --quiet -c \"$2\"", "check", m.path(),
                                      fixture + "/files.sha256"},
                                     &out),
                  0)
            << out;
    }
    // Without the key: the same encrypted sectors.
    const std::string sealed = tavtest::Blank(dir_ / "sealed.img", "200M");
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, sealed}, &out), 0) << out;
    const Table d = ReadTable(sealed);
    ASSERT_EQ(d.partitions.size(), 2u);
    // cmp skips to each disk's own partition start and compares as many bytes as the source
    // partition holds, so a copy without the key must be the same encrypted sectors.
    EXPECT_EQ(Sh({"cmp", "-n", std::to_string(t.partitions[0].size * 512), "-i",
                  std::to_string(t.partitions[0].start * 512) + ":" + std::to_string(d.partitions[0].start * 512), source,
                  sealed},
                 &out),
              0)
        << out;    // Backed up with the key into a disk image, and restored from it: in clear.
    // A disk backup with the key makes an image holding the volume in clear, and it says so.
    ASSERT_EQ(tavtest::Tavolin({"disk", "backup", "--password", "password12!@", source, dir_ / "bl.tvb"}, &out), 0) << out;
    EXPECT_NE(out.find("the image is NOT encrypted"), std::string::npos) << out;
    const std::string restored = tavtest::Blank(dir_ / "restored.img", "200M");
    // No key is given to the restore; the restored first partition must mount as plain NTFS.
    ASSERT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", dir_ / "bl.tvb", restored}, &out), 0) << out;
    const Table r = ReadTable(restored);
    ASSERT_EQ(r.partitions.size(), 2u);
    Range part(restored, r.partitions[0]);
    tavtest::ExpectSound(part.path());
    tavtest::NtfsMount m(part.path(), dir_ / "restored-mnt", true);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(tavtest::RunMerged({"sh", "-c", "cd \"$1\" && sha256sum --quiet -c \"$2\"", "check", m.path(),
                                  fixture + "/files.sha256"},
                                 &out),
              0)
        << out;
}

// The copy (and a disk restored from the source's disk image) starts by
// UEFI from its own EFI system partition, with the source disk attached
// beside it and without it: a stand-in loader in
// EFI/BOOT/BOOTX64.EFI (GRUB, built here) tells the partition it was
// loaded from, which must be the copy's.
TEST_F(DiskCopyTest, TheCopyStartsByUefiFromItsOwnDisk) {
    // The 4M OVMF firmware and its variable store, which is copied for each run.
    const std::string ovmf = "/usr/share/OVMF/OVMF_CODE_4M.fd", vars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
    if (!fs::exists(ovmf) || Sh({"sh", "-c", "command -v qemu-system-x86_64 && command -v grub-mkstandalone"}) != 0)
        GTEST_SKIP() << "no qemu, OVMF or grub-mkstandalone";
    // The loader config cuts the device out of $cmdpath, asks for that partition's GUID and prints
    // it on the serial line, then halts.
    tavtest::WriteFile(dir_ / "grub.cfg",
                       "serial --unit=0 --speed=115200\nterminal_output serial\n"
                       "regexp --set=1:dev '^\\((.*)\\)' \"$cmdpath\"\n"
                       "probe --part-uuid --set=part $dev\necho \"stand-in: partition $part\"\nhalt\n");
    // GRUB built as one EFI file with the config inside it and only the modules the config needs.
    ASSERT_EQ(Sh({"grub-mkstandalone", "-O", "x86_64-efi", "--modules=part_gpt fat probe serial echo halt regexp", "-o",
                  dir_ / "bootx64.efi", "boot/grub/grub.cfg=" + dir_ / "grub.cfg"}),
              0);
    const std::string source = tavtest::Blank(dir_ / "uefi-source.img", "200M");
    // A 64M EFI system partition (EF00) and a 100M partition of type 0700.
    ASSERT_EQ(Sh({"sgdisk", "-n1:2048:+64M", "-t1:EF00", "-n2:0:+100M", "-t2:0700", source}), 0);
    const Table t = ReadTable(source);
    ASSERT_EQ(t.partitions.size(), 2u);
    // WithPartition hands the lambda a loop device over one partition, for mkfs and mtools to work
    // on.
    WithPartition(source, t.partitions[0], [&](const std::string& loop) {
        EXPECT_EQ(Sh({"mkfs.fat", "-F", "32", loop}), 0);
        EXPECT_EQ(Sh({"env", "MTOOLS_SKIP_CHECK=1", "mmd", "-i", loop, "::/EFI", "::/EFI/BOOT"}), 0);
        EXPECT_EQ(Sh({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", loop, dir_ / "bootx64.efi", "::/EFI/BOOT/BOOTX64.EFI"}), 0);
    });
    WithPartition(source, t.partitions[1], [&](const std::string& loop) { EXPECT_EQ(Sh({"mkntfs", "--quick", "--force", loop}), 0); });
    // Copied, and backed up into a disk image then restored from it.
    const std::string copied = tavtest::Blank(dir_ / "uefi-dest.img", "300M");
    const std::string restored = tavtest::Blank(dir_ / "uefi-restored.img", "300M");
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, copied}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "backup", source, dir_ / "uefi.tvb"}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", dir_ / "uefi.tvb", restored}, &out), 0) << out;
    for (const std::string& dest : {copied, restored}) {
        // The GUID of the destination's first partition, compared in lower case with the loader's
        // output.
        std::string guid = ReadTable(dest).partitions.at(0).uuid;
        for (char& c : guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A copy that kept the source GUID could not tell which disk it booted from.
        ASSERT_NE(guid, ReadTable(source).partitions.at(0).uuid);
        for (const bool withSource : {true, false}) {
            // The restored disk is booted only with the source attached.
            if (dest == restored && !withSource) continue;
            SCOPED_TRACE(dest + (withSource ? ", the source attached" : ", the source removed"));
            // A fresh copy of the variable store for each boot, so that no entry saved by an
            // earlier boot changes which disk starts.
            ASSERT_EQ(Sh({"cp", vars, dir_ / "vars.fd"}), 0);
            // The destination is the first drive, and timeout ends a guest that never halts after
            // 300 seconds.
            std::vector<std::string> qemu{"timeout", "300", "qemu-system-x86_64", "-machine", "q35", "-m", "512", "-nographic",
                                          "-no-reboot", "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + ovmf, "-drive",
                                          "if=pflash,format=raw,unit=1,file=" + dir_ / "vars.fd", "-drive",
                                          "file=" + dest + ",format=raw,if=virtio"};
            // The source goes in read-only as a second drive, so the firmware could start its copy
            // of the loader instead.
            if (withSource) qemu.insert(qemu.end(), {"-drive", "file=" + source + ",format=raw,if=virtio,readonly=on"});
            std::string serial;
            tavtest::RunMerged(qemu, &serial);
            // On failure only the last 2000 characters of the serial output are shown.
            EXPECT_NE(serial.find("stand-in: partition " + guid), std::string::npos) << serial.substr(serial.size() > 2000 ? serial.size() - 2000 : 0);
        }
    }
}

// The copy (and a disk restored from the source's disk image) starts by
// BIOS: the source's MBR code (syslinux's, which boots
// the active partition as Windows' does) loads the active partition's boot
// code, a stand-in (fixtures/standin_vbr.S) that tells which entry it was
// booted from and where its boot sector says it starts: the copy's
// partition, moved from sector 63 to 2048, with the source attached beside
// the copy and without it.
TEST_F(DiskCopyTest, TheCopyStartsByBiosFromItsOwnDisk) {
    // syslinux's MBR code, written into the source disk's first 440 bytes below.
    const std::string mbrCode = "/usr/lib/syslinux/mbr/mbr.bin";
    if (!fs::exists(mbrCode) || Sh({"sh", "-c", "command -v qemu-system-x86_64 && command -v as && command -v ld"}) != 0)
        GTEST_SKIP() << "no qemu, binutils or syslinux's MBR code";
    ASSERT_EQ(Sh({"as", "--32", "-o", dir_ / "vbr.o", std::string(TAVOLIN_TEST_SOURCE) + "/fixtures/standin_vbr.S"}), 0);
    // Linked to run at 0x7c5a, which is 0x7c00 plus 90: the boot sector is loaded at 0x7c00 and
    // the code is put at byte 90 of it.
    ASSERT_EQ(Sh({"ld", "-m", "elf_i386", "-Ttext=0x7c5a", "-e", "_start", "--oformat", "binary", "-o", dir_ / "vbr.bin",
                  dir_ / "vbr.o"}),
              0);
    const std::string source = tavtest::Blank(dir_ / "bios-source.img", "200M");
    // The first partition starts at sector 63, is type c and active; the second is a 100MiB type 7
    // partition.
    ASSERT_EQ(Sh({"sh", "-c", "printf 'label: dos\\nstart=63, size=64MiB, type=c, bootable\\nsize=100MiB, type=7\\n' | sfdisk -q \"$1\"",
                  "t", source}),
              0);
    // Only the first 440 bytes are written, so the partition table sfdisk just wrote stays as it
    // was.
    ASSERT_EQ(Sh({"dd", "if=" + mbrCode, "of=" + source, "bs=440", "count=1", "conv=notrunc", "status=none"}), 0);
    const Table t = ReadTable(source);
    ASSERT_EQ(t.partitions.size(), 2u);
    ASSERT_EQ(t.partitions[0].start, 63u);
    WithPartition(source, t.partitions[0], [&](const std::string& loop) {
        // -h 63 records 63 hidden sectors, the partition's start on the source.
        EXPECT_EQ(Sh({"mkfs.fat", "-F", "32", "-h", "63", loop}), 0);
        EXPECT_EQ(Sh({"dd", "if=" + dir_ / "vbr.bin", "of=" + loop, "bs=1", "seek=90", "conv=notrunc", "status=none"}), 0);
    });
    WithPartition(source, t.partitions[1], [&](const std::string& loop) { EXPECT_EQ(Sh({"mkntfs", "--quick", "--force", loop}), 0); });
    const std::string copied = tavtest::Blank(dir_ / "bios-dest.img", "300M");
    const std::string restored = tavtest::Blank(dir_ / "bios-restored.img", "300M");
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, copied}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "backup", source, dir_ / "bios.tvb"}, &out), 0) << out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", dir_ / "bios.tvb", restored}, &out), 0) << out;
    for (const std::string& dest : {copied, restored}) {
        // The first partition moves from sector 63 to 2048, so its boot sector must now say 2048
        // hidden sectors.
        ASSERT_EQ(ReadTable(dest).partitions.at(0).start, 2048u);
        for (const bool withSource : {true, false}) {
            if (dest == restored && !withSource) continue;
            SCOPED_TRACE(dest + (withSource ? ", the source attached" : ", the source removed"));
            // isa-debug-exit gives the guest a port through which it can end qemu itself.
            std::vector<std::string> qemu{"timeout", "120", "qemu-system-x86_64", "-m", "256", "-nographic", "-no-reboot",
                                          "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-drive",
                                          "file=" + dest + ",format=raw,if=virtio"};
            if (withSource) qemu.insert(qemu.end(), {"-drive", "file=" + source + ",format=raw,if=virtio,readonly=on"});
            std::string serial;
            tavtest::RunMerged(qemu, &serial);
            // 00000800 is 2048 in hex: the booted entry and the hidden sectors both have to be the
            // copy's new start.
            EXPECT_NE(serial.find("stand-in: booted entry at 00000800, hidden sectors 00000800"), std::string::npos)
                << serial.substr(serial.size() > 2000 ? serial.size() - 2000 : 0);
        }
    }
}

// A FAT whose directory lists one chain under two names adds up to more
// than it holds: it is carried only as its sectors, and a smaller size for
// it is refused before anything is written (never found out when made anew).
TEST_F(DiskCopyTest, AFatThatListsMoreThanItHoldsIsNeverMadeAnew) {
    const std::string source = tavtest::Blank(dir_ / "fat-source.img", "64M");
    // One 32MiB partition of type 6 at sector 2048.
    ASSERT_EQ(Sh({"sh", "-c", "printf 'label: dos\\nstart=2048, size=32MiB, type=6\\n' | sfdisk -q \"$1\"", "t", source}), 0);
    const Table t = ReadTable(source);
    ASSERT_EQ(t.partitions.size(), 1u);
    WithPartition(source, t.partitions[0], [&](const std::string& loop) {
        EXPECT_EQ(Sh({"mkfs.fat", "-F", "16", loop}), 0);
        // A 20 MiB file on a 32 MiB FAT16, so a second entry for the same chain adds up to more
        // than the volume holds.
        tavtest::WriteFile(dir_ / "big.bin", std::string(20u << 20, 'x'));
        EXPECT_EQ(Sh({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", loop, dir_ / "big.bin", "::/BIG.BIN"}), 0);
    });
    // The root folder's entry of BIG.BIN written again beside it as TWIN.BIN.
    std::string disk = tavtest::ReadFile(source);
    const std::size_t boot = t.partitions[0].start * 512;
    // Reads a little-endian 16-bit field from the disk buffer at byte `at`.
    const auto le16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(disk[at]) | static_cast<unsigned char>(disk[at + 1]) << 8); };
    // FAT16 root folder offset: reserved sectors plus number of FATs times sectors per FAT, times
    // bytes per sector; e.g. 4 reserved and 2 FATs of 32 sectors at 512 bytes gives (4 + 64) * 512
    // = 34816 bytes past the boot sector.
    const std::size_t root = boot + (le16(boot + 0x0E) + disk[boot + 0x10] * le16(boot + 0x16)) * le16(boot + 0x0B);
    std::size_t entry = root;
    while (disk.compare(entry, 11, "BIG     BIN") != 0) entry += 32;
    std::string twin = disk.substr(entry, 32);
    twin.replace(0, 11, "TWIN    BIN");
    // The twin entry, same first cluster and size, goes into the next 32-byte slot after BIG.BIN.
    disk.replace(entry + 32, 32, twin);
    tavtest::WriteFile(source, disk);

    const std::string dest = tavtest::Blank(dir_ / "fat-dest.img", "64M");
    // Hash of the blank destination, to prove the refused copy wrote nothing.
    const std::string blank = tavtest::Hash(dest);
    std::string out;
    // Shrinking partition 1 to 24M would need the FAT made anew, which this damaged FAT is refused
    // for with status 1.
    EXPECT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", "--size", "1=24M", source, dest}, &out), 1) << out;
    EXPECT_NE(out.find("can only be copied sector by sector"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Hash(dest), blank);
    // At its own size its sectors go, as they are.
    ASSERT_EQ(tavtest::Tavolin({"disk", "copy", "--yes", source, dest}, &out), 0) << out;
    EXPECT_NE(out.find("FAT16 (damaged)"), std::string::npos) << out;
}

// Each refusal leaves both disks byte for byte as they were.
TEST_F(DiskCopyTest, RefusalsWriteNothing) {
    const std::string mbr = disks_ + "/mbr.img";
    const std::string blank = tavtest::Blank(dir_ / "blank.img", "250M");
    // A 400M blank, large enough for the MBR disk, used as the destination of the refused cases.
    tavtest::Blank(dir_ / "4k.img", "400M");
    std::string sectorDisk;
    {
        std::string out;
        // A loop device with 4096-byte logical sectors; if losetup fails it stays empty and its
        // case is skipped below.
        if (Sh({"losetup", "--find", "--show", "--sector-size", "4096", dir_ / "4k.img"}, &out) == 0)
            sectorDisk = out.substr(0, out.find('\n'));
    }
    // A disk one of whose partitions is mounted.
    const std::string busy = tavtest::Blank(dir_ / "busy.img", "400M");
    // A disk with one 100M Linux partition, formatted and mounted below so the disk counts as in
    // use.
    ASSERT_EQ(Sh({"sh", "-c", "printf 'label: dos\\n,100M,83\\n' | sfdisk -q \"$1\"", "t", busy}), 0);
    tavtest::LoopDisk busyDisk(busy, 1);
    ASSERT_TRUE(busyDisk.ok());
    ASSERT_EQ(Sh({"mkfs.ext4", "-q", busyDisk.Part(1)}), 0);
    fs::create_directories(dir_ / "busy-mnt");
    ASSERT_EQ(Sh({"mount", busyDisk.Part(1), dir_ / "busy-mnt"}), 0);
    std::string busyTable;
    // The busy disk's table is dumped before the cases to compare after them.
    Sh({"sfdisk", "-d", busyDisk.path()}, &busyTable);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"disk", "copy", "--yes", mbr, busyDisk.path()}, "mounted"},
        {{"disk", "copy", "--yes", mbr, busyDisk.Part(1)}, "is a partition"},
        {{"disk", "copy", "--yes", busyDisk.Part(1), blank}, "is a partition"},
        {{"disk", "copy", "--yes", mbr, blank}, "too small"},
        {{"disk", "copy", "--yes", mbr, mbr}, "shares"},
        {{"disk", "copy", mbr, dir_ / "4k.img"}, "not confirmed"},
        {{"disk", "copy", "--yes", "--size", "6=10M", mbr, dir_ / "4k.img"}, "sector by sector"},
        {{"disk", "copy", "--yes", mbr, sectorDisk}, "4096-byte logical sectors"},
        {{"disk", "copy", "--yes", "--dry-run", mbr, dir_ / "4k.img"}, "nothing was written"},
    };
    const std::string mbrHash = tavtest::Hash(mbr), blankHash = tavtest::Hash(blank), fourKHash = tavtest::Hash(dir_ / "4k.img");
    for (const auto& c : cases) {
        // Skips the 4096-byte-sector case when that loop device could not be made.
        if (c.args.back().empty()) continue;
        std::string out;
        const int status = tavtest::Tavolin(c.args, &out);
        EXPECT_EQ(status, c.says == "nothing was written" ? 0 : 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // Every disk a refused case named is compared byte for byte with its hash from before the
    // cases.
    EXPECT_EQ(tavtest::Hash(mbr), mbrHash);
    EXPECT_EQ(tavtest::Hash(blank), blankHash);
    EXPECT_EQ(tavtest::Hash(dir_ / "4k.img"), fourKHash);
    std::string table;
    Sh({"sfdisk", "-d", busyDisk.path()}, &table);
    // The busy disk is compared by its partition table, since its mounted ext4 may change on its
    // own.
    EXPECT_EQ(table, busyTable);
    Sh({"umount", dir_ / "busy-mnt"});
    // Too small: the shortfall in bytes, and the partition that cannot shrink.
    std::string out;
    // The too-small case run again to check its message gives the shortfall in bytes and names the
    // partition that cannot shrink.
    tavtest::Tavolin({"disk", "copy", "--yes", mbr, blank}, &out);
    EXPECT_NE(out.find(" bytes ("), std::string::npos) << out;
    EXPECT_NE(out.find("partition 6 (ext4, \"home\") keeps 64 MiB"), std::string::npos) << out;
    // The 4096-byte-sector loop device is detached only if it was made.
    if (!sectorDisk.empty()) Sh({"losetup", "-d", sectorDisk});
}

}  // namespace
