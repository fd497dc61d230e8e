// The inventory and the partition tables on loop-device disks whose tables
// sfdisk and sgdisk wrote, checked against what sfdisk and blkid report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "device/partition_table.h"
#include "inventory/volume_list.h"
#include "platform/disks.h"
#include "platform/drive_table.h"
#include "support/loop_disk.h"
#include "support/system.h"

namespace {

using nlohmann::json;
using tavtest::LoopDisk;
using tavtest::TempDir;

// Creates a zero-filled 200 MiB file in the test's folder and returns its path. A failing truncate
// is not checked here, so it shows up later when sfdisk, sgdisk or the loop disk fails.
std::string Make(const TempDir& dir, const std::string& name) {
    const std::string image = dir / name;
    tavtest::Run({"truncate", "-s", "200M", image});
    return image;
}

// Parses sfdisk's JSON dump of the device's table; empty output gives a null value rather than a
// parse exception.
json SfdiskJson(const std::string& device) {
    std::string out;
    tavtest::Run({"sfdisk", "--json", device}, &out);
    return out.empty() ? json() : json::parse(out);
}

// Asks blkid to probe the device itself (-p) and print only the value of one tag. Trailing
// newlines are cut so the result compares equal to a plain string, and a tag blkid does not report
// comes back empty.
std::string Blkid(const std::string& device, const std::string& tag) {
    std::string out;
    tavtest::Run({"blkid", "-p", "-o", "value", "-s", tag, device}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Every test gets four fresh images on loop devices: an MBR disk with primaries and logical
// partitions, a GPT disk with an EFI FAT partition, a GPT disk without FAT, and a blank disk.
// Without root, every test is skipped before any image is made.
class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "loop devices need root";
        // MBR: a bootable NTFS primary, an extended container (slot 1) with
        // three logical partitions, a FAT primary in slot 2, slot 3 empty.
        mbrImage = Make(dir, "mbr.img");
        // Partition names are the image's name plus a number, so sfdisk must run in the image's
        // folder. Numbers 1 to 4 are slots 0 to 3, and 5 onward are logical. The three 30 MiB
        // logical partitions fit inside the 100 MiB container, and the whole layout, with its 1
        // MiB gap, takes 171 MiB of the 200.
        const std::string script =
            "label: dos\n"
            "mbr.img1 : start=2048, size=40M, type=7, bootable\n"
            "mbr.img2 : size=100M, type=f\n"
            "mbr.img3 : size=30M, type=c\n"
            "mbr.img5 : size=30M, type=7\n"
            "mbr.img6 : size=30M, type=c\n"
            "mbr.img7 : size=30M, type=7\n";
        tavtest::WriteFile(dir / "mbr.sfdisk", script);
        ASSERT_EQ(tavtest::Run({"bash", "-c", "cd '" + dir.path() + "' && sfdisk -q mbr.img < mbr.sfdisk"}), 0);
        // GPT with an EFI system partition, and GPT without FAT.
        gptImage = Make(dir, "gpt.img");
        // sgdisk's -n takes number:start:size, where a start of 0 means the next free sector. Type
        // ef00 is an EFI system partition and 0700 is basic data; -c sets the GPT name that
        // GptName reads back later.
        ASSERT_EQ(tavtest::Run({"sgdisk", "-n1:2048:+32M", "-t1:ef00", "-c1:EFI system", "-n2:0:+64M", "-t2:0700",
                       "-c2:Windows", "-n3:0:+48M", "-t3:0700", gptImage}),
                  0);
        plainImage = Make(dir, "gpt-nofat.img");
        ASSERT_EQ(tavtest::Run({"sgdisk", "-n1:2048:+64M", "-t1:0700", "-n2:0:+64M", "-t2:0700", plainImage}), 0);
        bareImage = Make(dir, "bare.img");

        // The number given with each image equals its highest partition number: 7, 3, 2 and 0.
        mbr = std::make_unique<LoopDisk>(mbrImage, 7);
        gpt = std::make_unique<LoopDisk>(gptImage, 3);
        plain = std::make_unique<LoopDisk>(plainImage, 2);
        bare = std::make_unique<LoopDisk>(bareImage, 0);
        ASSERT_TRUE(mbr->ok() && gpt->ok() && plain->ok() && bare->ok());
        // Every partition except the extended container (number 2) is formatted. NTFS uses
        // 4096-byte clusters, which the inventory must report. Its label is N plus the device
        // path's last three characters, so /dev/loop3p5 gets N3p5, and the labels differ from one
        // another.
        for (auto [dev, fs] : std::vector<std::pair<std::string, std::string>>{
                 {mbr->Part(1), "ntfs"}, {mbr->Part(3), "fat"}, {mbr->Part(5), "ntfs"}, {mbr->Part(6), "fat"},
                 {mbr->Part(7), "ntfs"}, {gpt->Part(1), "fat"}, {gpt->Part(2), "ntfs"}, {gpt->Part(3), "ntfs"},
                 {plain->Part(1), "ntfs"}, {plain->Part(2), "ntfs"}}) {
            if (fs == "ntfs")
                ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", "--label", std::string("N").append(dev.substr(dev.size() - 3)), dev}), 0) << dev;
            else
                ASSERT_EQ(tavtest::Run({"mkfs.fat", "-n", "FATVOL", dev}), 0) << dev;
        }
    }

    // A linear search by device path; it returns nullptr when no volume has that path, which is
    // what the extended container must give.
    const tav::VolumeEntry* Find(const std::vector<tav::VolumeEntry>& list, const std::string& device) {
        for (const tav::VolumeEntry& v : list)
            if (v.devicePath == device) return &v;
        return nullptr;
    }

    // Declared before the loop disks so that it is destroyed after them, since members are
    // destroyed in reverse order.
    TempDir dir;
    std::string mbrImage, gptImage, plainImage, bareImage;
    std::unique_ptr<LoopDisk> mbr, gpt, plain, bare;
};

// Other tests attach and detach loop disks meanwhile: the inventory and the
// disk list it is compared with are taken while the disks stay the same.
std::vector<std::string> DiskNames(const std::vector<tav::platform::DiskInfo>& disks) {
    // The names keep ListDisks's order, so a reordered list also counts as a change.
    std::vector<std::string> names;
    for (const auto& d : disks) names.push_back(d.name);
    return names;
}

TEST_F(InventoryTest, VolumesAgreeWithSfdiskAndBlkid) {
    std::vector<tav::VolumeEntry> list;
    std::vector<tav::platform::DiskInfo> disks;
    // Up to 50 tries: the result is kept once the disk list is the same before and after the
    // inventory. If no try matches, the last pair is used as it is.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::vector<std::string> before = DiskNames(tav::platform::ListDisks());
        list = tav::RefreshInventory();
        disks = tav::platform::ListDisks();
        if (DiskNames(disks) == before) break;
    }
    std::set<std::string> letters;
    // The blank disk is left out here and checked separately below.
    for (LoopDisk* disk : {mbr.get(), gpt.get(), plain.get()}) {
        const json table = SfdiskJson(disk->path())["partitiontable"];
        int expectedNumber = -1;
        // The expected disk number is the loop disk's index in the disk list taken with the
        // inventory, or -1 if it is not there.
        for (std::size_t i = 0; i < disks.size(); ++i)
            if (disks[i].devicePath == disk->path()) expectedNumber = static_cast<int>(i);
        for (const json& p : table["partitions"]) {
            const std::string node = p["node"];
            const std::string type = p.contains("type") ? std::string(p["type"]) : "";
            const tav::VolumeEntry* v = Find(list, node);
            if (type == "f") {  // the extended container is no volume
                EXPECT_EQ(v, nullptr) << node;
                continue;
            }
            ASSERT_NE(v, nullptr) << node;
            // Start and size are compared in sfdisk's sector units, with the size taken as 512
            // bytes per sector.
            EXPECT_EQ(v->startSector, p["start"].get<std::uint64_t>()) << node;
            EXPECT_EQ(v->totalBytes, p["size"].get<std::uint64_t>() * 512) << node;
            // The partition number follows the node's last p, as 5 in /dev/loop3p5.
            EXPECT_EQ(v->partitionNumber, std::stoul(node.substr(node.rfind('p') + 1))) << node;
            EXPECT_EQ(v->diskNumber, expectedNumber) << node;
            EXPECT_EQ(v->deviceType, 7u);
            const std::string fs = Blkid(node, "TYPE");
            EXPECT_EQ(v->fileSystemName == "NTFS", fs == "ntfs") << node;
            EXPECT_EQ(v->fileSystemName.find("FAT") != std::string::npos, fs == "vfat") << node;
            EXPECT_EQ(v->label, Blkid(node, "LABEL")) << node;
            // Only NTFS volumes report a cluster size, 4096 from mkntfs above; FAT volumes report
            // 0.
            EXPECT_EQ(v->bytesPerCluster, fs == "ntfs" ? 4096u : 0u) << node;
            // Each volume gets a three-character root path. Its first character is a letter that
            // is unique across all three disks and maps back to the volume's node.
            ASSERT_EQ(v->rootPath.size(), 3u);
            EXPECT_TRUE(letters.insert(v->rootPath).second) << "letter given twice";
            EXPECT_EQ(tav::platform::DriveLetterPath(static_cast<char16_t>(v->rootPath[0])), node);
            if (fs == "ntfs") {
                // Free space from $Bitmap agrees with what ntfs-3g reports when mounted.
                tavtest::NtfsMount m(node, dir / "mnt", true);
                ASSERT_TRUE(m.ok());
                std::string out;
                tavtest::Run({"stat", "-f", "-c", "%f %S", m.path()}, &out);
                // stat -f prints free blocks and block size, as in 1200 4096. stoull stops at the
                // space, and the second number is read from after it, so the free bytes are 1200 ×
                // 4096.
                const std::uint64_t blocks = std::stoull(out), size = std::stoull(out.substr(out.find(' ') + 1));
                EXPECT_EQ(v->totalFreeBytes, blocks * size) << node;
            }
            // Placement on MBR disks, style and GPT marks.
            if (disk == mbr.get()) {
                EXPECT_EQ(v->partitionStyle, tav::kStyleMbr);
                // Logical partitions, numbered 5 and up, have kind 2; primaries have kind 1.
                EXPECT_EQ(v->mbrKind, v->partitionNumber >= 5 ? 2 : 1) << node;
                EXPECT_EQ(v->gptFatMark, 0);
            } else {
                EXPECT_EQ(v->partitionStyle, tav::kStyleGpt);
                EXPECT_EQ(v->mbrKind, 0);
                // Every volume on a GPT disk carries the disk's mark: 1 on the disk with the EFI
                // FAT partition, 2 on the one without.
                EXPECT_EQ(v->gptFatMark, disk == gpt.get() ? 1 : 2) << node;
            }
        }
    }
    // Queried by its path, the blank disk has no partition style.
    EXPECT_EQ(tav::QueryDiskPartitionStyle(-5, bare->path()), tav::kStyleNone);
    // rfind with position 0 is a prefix test: no listed device path may start with the blank
    // disk's path.
    for (const tav::VolumeEntry& v : list) EXPECT_NE(v.devicePath.rfind(bare->path(), 0), 0u) << "a blank disk has no volume";

    // The command line's JSON carries the same, numbers as numbers.
    std::string out;
    // The tool's list command must agree with the inventory; logical partition 5 is the entry
    // checked field by field.
    ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list", "--json"}, &out), 0);
    const json volumes = json::parse(out);
    bool seen = false;
    for (const json& v : volumes) {
        if (v["devicePath"] != mbr->Part(5)) continue;
        seen = true;
        for (const char* key : {"volumeName", "label", "fileSystemName", "rootPath"}) EXPECT_TRUE(v[key].is_string()) << key;
        for (const char* key : {"totalBytes", "totalFreeBytes", "diskNumber", "partitionNumber", "startSector",
                                "bytesPerCluster", "partitionStyle", "mbrKind", "gptFatMark", "systemMark"})
            EXPECT_TRUE(v[key].is_number()) << key;
        EXPECT_EQ(v["mbrKind"], 2);
        EXPECT_EQ(v["fileSystemName"], "NTFS");
    }
    EXPECT_TRUE(seen);
    // The plain-text list names the same partition and calls some volume logical.
    ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list"}, &out), 0);
    EXPECT_NE(out.find(mbr->Part(5)), std::string::npos) << out;
    EXPECT_NE(out.find("logical"), std::string::npos) << out;
}

// Disk numbers 90 to 92 are bound to the loop devices so that OpenPhysicalDrive reaches them.
// ClearDriveTable at the end drops the bindings, and each test uses numbers of its own.
TEST_F(InventoryTest, TablesAgreeWithSfdisk) {
    tav::platform::BindDiskNumber(90, mbr->path());
    tav::platform::BindDiskNumber(91, gpt->path());
    tav::platform::BindDiskNumber(92, bare->path());
    tav::SectorDevice d;
    std::vector<tav::PartitionEntry> list;
    ASSERT_EQ(d.OpenPhysicalDrive(90), 0u);
    ASSERT_EQ(tav::ReadPartitionTable(d, list), tav::kTableOk);
    ASSERT_EQ(list.size(), 6u);  // slots 0, 2, 3 and three logical partitions
    EXPECT_EQ(list[0].slot, 0);
    EXPECT_EQ(list[1].slot, 2);
    EXPECT_EQ(list[2].slot, 3);
    EXPECT_EQ(list[2].Type(), 0);  // the empty slot
    EXPECT_TRUE(list[0].Active());
    // Byte 4 of a 16-byte MBR entry is its type; the container was written as type f.
    EXPECT_EQ(d.ExtendedEntry()[4], 0x0F);
    const json parts = SfdiskJson(mbr->path())["partitiontable"]["partitions"];
    // Partitions are matched by start sector. A node whose last digit is 5 or more is logical,
    // which holds because these numbers have a single digit.
    std::map<std::uint64_t, std::string> starts;
    for (const json& p : parts) starts[p["start"].get<std::uint64_t>()] = p["node"];
    for (const tav::PartitionEntry& e : list) {
        if (e.Type() == 0) continue;
        ASSERT_TRUE(starts.count(e.AbsoluteStart())) << e.AbsoluteStart();
        const std::string node = starts[e.AbsoluteStart()];
        EXPECT_EQ(e.kind, std::stoi(node.substr(node.size() - 1)) >= 5 ? tav::kLogical : tav::kPrimary) << node;
    }
    d.Close();

    list.clear();
    ASSERT_EQ(d.OpenPhysicalDrive(91), 0u);
    EXPECT_EQ(tav::ReadPartitionTable(d, list), tav::kTableGpt);
    const json gparts = SfdiskJson(gpt->path())["partitiontable"]["partitions"];
    ASSERT_EQ(list.size(), gparts.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].kind, tav::kGpt);
        EXPECT_EQ(list[i].FirstLba(), gparts[i]["start"].get<std::uint64_t>());
        // LastLba is inclusive, so a partition's sector count is last minus first plus one.
        EXPECT_EQ(list[i].LastLba() - list[i].FirstLba() + 1, gparts[i]["size"].get<std::uint64_t>());
    }
    EXPECT_EQ(list[0].GptName(), "EFI system");
    d.Close();

    list.clear();
    ASSERT_EQ(d.OpenPhysicalDrive(92), 0u);
    // A disk with no table signature yields no entries.
    EXPECT_EQ(tav::ReadPartitionTable(d, list), tav::kTableNoSignature);
    EXPECT_TRUE(list.empty());
    tav::platform::ClearDriveTable();
}

TEST_F(InventoryTest, TheActiveFlagLandsOnThePartitionMeantAndNowhereElse) {
    // The whole image is kept so that every changed byte can be found.
    const std::string before = mbr->Bytes();
    // Slot 2, behind the extended container in slot 1.
    EXPECT_EQ(tav::SetActivePartition(mbr->Part(3)), 0);
    const std::string after = mbr->Bytes();
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.push_back(i);
    // MBR slots are 16 bytes each, starting at 0x1BE, so slot 2 starts at 0x1DE. Only the two boot
    // flags may change: 0x80 leaves slot 0 and moves to slot 2.
    EXPECT_EQ(changed, (std::vector<std::size_t>{0x1BE, 0x1DE}));
    EXPECT_EQ(static_cast<std::uint8_t>(after[0x1BE]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(after[0x1DE]), 0x80);
    // sfdisk then sees exactly one bootable partition, the one asked for.
    const json partitions = SfdiskJson(mbr->path())["partitiontable"]["partitions"];
    for (const json& p : partitions) {
        const bool bootable = p.contains("bootable") && p["bootable"].get<bool>();
        EXPECT_EQ(bootable, p["node"] == mbr->Part(3)) << p.dump();
    }
    // The kernel was asked to re-read the table; loop devices here lose the
    // partitions partx added, so add them again.
    mbr->Rescan(7);

    // A logical partition cannot be active; a GPT or blank disk is never written.
    EXPECT_EQ(tav::SetActivePartition(mbr->Part(6)), -5);
    // The refused call leaves the image as the first call left it.
    EXPECT_EQ(mbr->Bytes(), after);
    const std::string gptBefore = gpt->Bytes();
    EXPECT_EQ(tav::SetActivePartition(gpt->Part(2)), -5);
    // At the device level too, a GPT disk returns kTableGpt and a blank disk returns
    // kTableNoSignature, and neither is written.
    tav::platform::BindDiskNumber(93, gpt->path());
    tav::platform::BindDiskNumber(94, bare->path());
    tav::SectorDevice d;
    ASSERT_EQ(d.OpenPhysicalDrive(93), 0u);
    EXPECT_EQ(tav::WriteActiveFlag(d, 0), tav::kTableGpt);
    d.Close();
    EXPECT_EQ(gpt->Bytes(), gptBefore);
    const std::string bareBefore = bare->Bytes();
    ASSERT_EQ(d.OpenPhysicalDrive(94), 0u);
    EXPECT_EQ(tav::WriteActiveFlag(d, 0), tav::kTableNoSignature);
    d.Close();
    EXPECT_EQ(bare->Bytes(), bareBefore);
    // A path that does not exist gives -1, distinct from the -5 of a refused partition.
    EXPECT_EQ(tav::SetActivePartition(dir / "nope"), -1);
    tav::platform::ClearDriveTable();
}

// A file system on the whole disk, no table: blkid finds no table on it,
// and the list calls its style "none" (never "no access", which is for a
// disk that does not open), in words and in the JSON.
TEST_F(InventoryTest, ADiskWithAFileSystemAndNoTableIsOfStyleNone) {
    // A format command without its device, which is appended below, paired with the file system
    // name the list must report.
    struct Case {
        std::vector<std::string> format;
        const char* fileSystem;
    } cases[] = {
        {{"mkfs.ext4", "-q", "-F"}, "ext4"},
        {{"mkntfs", "--quick", "--force"}, "NTFS"},
    };
    // Both cases format the same blank disk in turn, the second over the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        std::vector<std::string> format = c.format;
        format.push_back(bare->path());
        ASSERT_EQ(tavtest::Run(format), 0);
        // An empty PTTYPE means blkid finds no partition table.
        EXPECT_EQ(Blkid(bare->path(), "PTTYPE"), "");
        std::string out;
        ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list", "--json"}, &out), 0);
        int seen = 0;
        // Exactly one JSON entry names the whole disk, as partition 0.
        for (const json& v : json::parse(out)) {
            if (v["devicePath"] != bare->path()) continue;
            ++seen;
            EXPECT_EQ(v["fileSystemName"], c.fileSystem);
            EXPECT_EQ(v["partitionNumber"], 0);
            EXPECT_EQ(v["partitionStyle"], tav::kStyleNone);
            EXPECT_EQ(v["partitionStyleName"], "none");
        }
        EXPECT_EQ(seen, 1) << out;
        ASSERT_EQ(tavtest::Run({TAVOLIN_BINARY, "list"}, &out), 0);
        seen = 0;
        for (const std::string& line : tavtest::SplitLines(out)) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;) fields.push_back(w);
            // In the text list, the device path is the third word of a volume's line.
            if (fields.size() < 3 || fields[2] != bare->path()) continue;
            ++seen;
            EXPECT_NE(std::find(fields.begin(), fields.end(), "none"), fields.end()) << line;
            EXPECT_EQ(line.find("no access"), std::string::npos) << line;
        }
        EXPECT_EQ(seen, 1) << out;
    }
}

}  // namespace

// An extended container of each type Windows and Linux tools write (0x05,
// 0x0F, 0x85) holds the logical partitions sfdisk sees, and its slot is never
// made active: the table keeps its bytes.
TEST(ExtendedContainers, EveryTypeHoldsWhatSfdiskSeesAndIsNeverActivated) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "loop devices need root";
    TempDir dir;
    for (const char* type : {"5", "f", "85"}) {
        const std::string image = dir / (std::string("ext-") + type + ".img");
        // In sectors: a primary at 2048, the container from 18432 to 100351, a primary at 100352
        // just past it, and logical partitions at 20480 and 38912. Each logical partition starts
        // 2048 sectors after the container's start or the previous logical partition's end.
        tavtest::Run({"truncate", "-s", "64M", image});
        // A primary, the container, a primary behind it, two logical partitions.
        const std::string script = "label: dos\n" + image + "1 : start=2048, size=16384, type=7\n" + image +
                                   "2 : start=18432, size=81920, type=" + type + "\n" + image +
                                   "3 : start=100352, size=16384, type=7\n" + image +
                                   "5 : start=20480, size=16384, type=7\n" + image + "6 : start=38912, size=16384, type=c\n";
        tavtest::WriteFile(dir / "ext.sfdisk", script);
        // The image and script paths reach sh as $0 and $1, so they need no quoting inside the
        // command.
        ASSERT_EQ(tavtest::Run({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", image, dir / "ext.sfdisk"}), 0) << type;
        LoopDisk disk(image, 6);
        ASSERT_TRUE(disk.ok()) << type;
        tav::platform::BindDiskNumber(95, disk.path());
        tav::SectorDevice d;
        ASSERT_EQ(d.OpenPhysicalDrive(95), 0u) << type;
        std::vector<tav::PartitionEntry> list;
        ASSERT_EQ(tav::ReadPartitionTable(d, list), tav::kTableOk) << type;
        // Base 16 turns the type text into the type byte: 5, 15 and 133.
        EXPECT_EQ(d.ExtendedEntry()[4], std::stoi(type, nullptr, 16)) << type;
        std::map<std::uint64_t, std::string> nodes;
        const json table = SfdiskJson(disk.path());
        for (const json& p : table["partitiontable"]["partitions"])
            if (p["type"] != type) nodes[p["start"].get<std::uint64_t>()] = p["node"];
        std::size_t found = 0;
        for (const tav::PartitionEntry& e : list) {
            if (e.Type() == 0) continue;
            ASSERT_TRUE(nodes.count(e.AbsoluteStart())) << type << ": " << e.AbsoluteStart() << " is no partition";
            const std::string node = nodes[e.AbsoluteStart()];
            EXPECT_EQ(e.kind, std::stoi(node.substr(node.size() - 1)) >= 5 ? tav::kLogical : tav::kPrimary) << type << node;
            ++found;
        }
        // Each listed partition was found among sfdisk's, and the counts match, so none is
        // missing.
        EXPECT_EQ(found, nodes.size()) << type << ": every partition sfdisk sees, the container aside";
        const std::string before = disk.Bytes();
        // Slot 1 holds the container and is refused with kTableBadSlot.
        EXPECT_EQ(tav::WriteActiveFlag(d, 1), tav::kTableBadSlot) << type << ": the container's slot";
        d.Close();
        EXPECT_EQ(tav::SetActivePartition(disk.Part(5)), -5) << type << ": a logical partition";
        // Neither refused call wrote a byte.
        EXPECT_EQ(disk.Bytes(), before) << type;
        tav::platform::ClearDriveTable();
    }
}
