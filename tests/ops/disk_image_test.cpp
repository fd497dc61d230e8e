// Whole disks backed up into one disk image and restored onto blank disks
// of other sizes, from a file, in parts and through a pipe: the tables read
// back by sgdisk and sfdisk, the volumes through ntfs-3g, mtools and e2fsck;
// a partition of a disk image restored alone and browsed; damaged images
// refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/cli.h"
#include "support/disk_tables.h"
#include "support/manifest.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using tavtest::Partition;
using tavtest::Range;
using tavtest::ReadTable;
using tavtest::Table;

class DiskImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root (loop devices, mounts)";
        disks_ = tavtest::Disks();
        ASSERT_FALSE(disks_.empty()) << "the test disks could not be made";
    }
    // The disk `name` of make_disks.sh backed up once into this test's folder.
    std::string Image(const std::string& name, const std::vector<std::string>& options = {}, const std::string& as = "") {
        const std::string image = dir_ / ((as.empty() ? name : as) + ".tvb");
        std::vector<std::string> args{"disk", "backup"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {disks_ + "/" + name + ".img", image});
        std::string out;
        EXPECT_EQ(tavtest::Tavolin(args, &out), 0) << out;
        EXPECT_NE(out.find("disk backup finished"), std::string::npos) << out;
        return image;
    }
    std::string disks_;
    tavtest::TempDir dir_;
};

// What a restored GPT disk must show against its source: the table's kind,
// types, names and attributes, the fixed partitions' sizes, the EFI system
// partition's files, the reserved partition's zeros, every NTFS volume the
// same and sound.
void ExpectGptRestored(const std::string& source, const std::string& dest) {
    const Table before = ReadTable(source), after = ReadTable(dest);
    std::string verify;
    tavtest::Run({"sgdisk", "-v", dest}, &verify);
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    ASSERT_EQ(after.label, "gpt");
    ASSERT_EQ(after.partitions.size(), before.partitions.size());
    EXPECT_NE(after.id, before.id);
    for (std::size_t i = 0; i < after.partitions.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        EXPECT_EQ(after.partitions[i].start % 2048, 0u) << n;
        EXPECT_EQ(after.partitions[i].type, before.partitions[i].type) << n;
        EXPECT_EQ(after.partitions[i].name, before.partitions[i].name) << n;
        EXPECT_NE(after.partitions[i].uuid, before.partitions[i].uuid) << n;
        EXPECT_EQ(tavtest::Field(dest, n, "Attribute flags"), tavtest::Field(source, n, "Attribute flags")) << n;
    }
    for (int i : {0, 1, 3}) EXPECT_EQ(after.partitions[i].size, before.partitions[i].size) << i + 1;
    Range espFrom(source, before.partitions[0]), espTo(dest, after.partitions[0]);
    for (const char* file : {"/EFI/BOOT/BOOTX64.EFI", "/EFI/Microsoft/Boot/BCD", "/EFI/Microsoft/Boot/bootmgfw.efi"})
        EXPECT_EQ(tavtest::FatFile(espTo.path(), file), tavtest::FatFile(espFrom.path(), file)) << file;
    Range msr(dest, after.partitions[1]);
    EXPECT_EQ(tavtest::Run({"cmp", "-n", std::to_string(after.partitions[1].size * 512), msr.path(), "/dev/zero"}), 0);
    for (int i : {2, 3, 4}) {
        SCOPED_TRACE(i + 1);
        Range from(source, before.partitions[static_cast<std::size_t>(i)]);
        Range to(dest, after.partitions[static_cast<std::size_t>(i)]);
        tavtest::ExpectSound(to.path());
        tavtest::ExpectSameContent(from.path(), to.path(), i == 2 ? 100 : 4);
    }
}

TEST_F(DiskImageTest, AGptDiskRestoresOntoASmallerAnEqualAndALargerDisk) {
    const std::string source = disks_ + "/gpt.img";
    const std::string sourceHash = tavtest::Hash(source);
    const std::string image = Image("gpt");
    // Smaller than the disk it came from, though it holds less than that.
    EXPECT_LT(fs::file_size(image), fs::file_size(source) / 2);
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("a whole disk (GPT"), std::string::npos) << out;
    EXPECT_NE(out.find("EFI system"), std::string::npos) << out;
    EXPECT_NE(out.find("complete and intact:  yes"), std::string::npos) << out;
    EXPECT_EQ(tavtest::Run({"sh", "-c", "cd \"$(dirname \"$1\")\" && xxhsum -H2 -c \"$(basename \"$1\").xxh128\"", "sh", image}), 0);
    for (const char* size : {"512M", "1G", "2G"}) {
        SCOPED_TRACE(size);
        const std::string dest = tavtest::Blank(dir_ / (std::string(size) + ".img"), size);
        ASSERT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", image, dest}, &out), 0) << out;
        EXPECT_NE(out.find("disk restore finished"), std::string::npos) << out;
        ExpectGptRestored(source, dest);
    }
    EXPECT_EQ(tavtest::Hash(source), sourceHash);
}

// In parts, and through a pipe from one tavolin into another: the same
// disk comes back (MBR: the boot code, the active flag, the logical
// partitions, NTFS and ext4).
TEST_F(DiskImageTest, AnMbrDiskInPartsAndThroughAPipe) {
    const std::string source = disks_ + "/mbr.img";
    const Table before = ReadTable(source);
    ASSERT_EQ(before.partitions.size(), 5u);
    const std::string image = Image("mbr", {"--split", "1M"});
    EXPECT_TRUE(fs::exists(image + ".2"));
    const std::string fromParts = tavtest::Blank(dir_ / "parts.img", "400M");
    const std::string fromPipe = tavtest::Blank(dir_ / "pipe.img", "400M");
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", image, fromParts}, &out), 0) << out;
    ASSERT_EQ(tavtest::RunMerged({"bash", "-c", "set -o pipefail; \"$1\" disk backup \"$2\" - | \"$1\" disk restore --yes - \"$3\"",
                                  "sh", TAVOLIN_BINARY, source, fromPipe},
                                 &out),
              0)
        << out;
    for (const std::string& dest : {fromParts, fromPipe}) {
        SCOPED_TRACE(dest);
        tavtest::ExpectMbrDiskCarried(source, dest);
    }
}

// One partition of a disk image: restored alone onto a partition, and
// browsed, as a volume image is.
TEST_F(DiskImageTest, APartitionOfADiskImageRestoresAloneAndIsBrowsed) {
    const std::string source = disks_ + "/gpt.img";
    const Table t = ReadTable(source);
    const std::string image = Image("gpt");
    Range data(source, t.partitions[2]);
    const std::string volume = tavtest::Blank(dir_ / "volume.img", "700M");
    std::string out;
    ASSERT_EQ(tavtest::Tavolin({"restore", "--no-boot-fix", image + ":3", volume}, &out), 0) << out;
    tavtest::ExpectSound(volume);
    tavtest::ExpectSameContent(data.path(), volume, 100);
    // The EFI system partition is kept as its sectors: it restores as a raw image.
    const std::string esp = tavtest::Blank(dir_ / "esp.img", "300M");
    ASSERT_EQ(tavtest::Tavolin({"restore", image + ":1", esp}, &out), 0) << out;
    EXPECT_EQ(tavtest::FatFile(esp, "/EFI/BOOT/BOOTX64.EFI"), tavtest::FatFile(Range(source, t.partitions[0]).path(), "/EFI/BOOT/BOOTX64.EFI"));
    // The reserved partition has no section; a number the disk lacks is named.
    EXPECT_EQ(tavtest::Tavolin({"restore", image + ":2", volume}, &out), 1) << out;
    EXPECT_EQ(tavtest::Tavolin({"restore", image + ":9", volume}, &out), 1) << out;
    // A disk image named whole is not a volume image.
    EXPECT_EQ(tavtest::Tavolin({"restore", image, volume}, &out), 1) << out;
    EXPECT_NE(out.find("whole disk"), std::string::npos) << out;

    const std::string folder = dir_ / "shown";
    fs::create_directories(folder);
    ASSERT_EQ(tavtest::Tavolin({"mount", image + ":3", folder}, &out), 0) << out;
    const std::string difference = tavtest::FirstDifference(tavtest::ManifestOf(data.path()), tavtest::ReadManifest(folder));
    EXPECT_EQ(tavtest::Tavolin({"umount", folder}, &out), 0) << out;
    EXPECT_EQ(difference, "");
}

// A damaged disk image is refused before the destination is touched: a
// byte changed inside a section, the image cut short, its index taken
// from another disk's image, a part missing.
TEST_F(DiskImageTest, DamagedDiskImagesAreRefusedBeforeAnythingIsWritten) {
    const std::string gpt = Image("gpt");
    const std::string mbr = Image("mbr");
    const std::string dest = tavtest::Blank(dir_ / "dest.img", "2G");
    const std::string blank = tavtest::Hash(dest);
    const auto variant = [&](const std::string& name, const std::function<void(std::string&)>& change) {
        std::string bytes = tavtest::ReadFile(gpt);
        change(bytes);
        const std::string path = dir_ / name;
        tavtest::WriteFile(path, bytes);
        return path;
    };
    const std::string other = tavtest::ReadFile(mbr);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"flipped.tvb", variant("flipped.tvb", [](std::string& b) { b[b.size() / 2] ^= 0x20; })},
        {"short.tvb", variant("short.tvb", [](std::string& b) { b.resize(b.size() - 4096); })},
        {"spliced.tvb", variant("spliced.tvb", [&](std::string& b) {
             // The other image's last 64 KiB (its index and trailer) in place of this one's.
             b.replace(b.size() - 65536, 65536, other.substr(other.size() - 65536));
         })},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", path, dest}, &out), 1) << out;
        EXPECT_EQ(tavtest::Tavolin({"probe", path}, &out), 1) << out;
        EXPECT_EQ(tavtest::Hash(dest), blank);
    }
    // Through a pipe the damage is found as it comes; nothing shows a table.
    std::string out;
    EXPECT_NE(tavtest::RunMerged({"sh", "-c", "\"$1\" disk restore --yes - \"$2\" < \"$3\"", "sh", TAVOLIN_BINARY, dest,
                                  dir_ / "flipped.tvb"},
                                 &out),
              0)
        << out;
    EXPECT_NE(tavtest::Run({"sfdisk", "-d", dest}), 0);
    const std::string parted = Image("mbr", {"--split", "1M"}, "parted");
    fs::remove(parted + ".2");
    EXPECT_EQ(tavtest::Tavolin({"disk", "restore", "--yes", parted, dest}, &out), 1) << out;
}

}  // namespace
