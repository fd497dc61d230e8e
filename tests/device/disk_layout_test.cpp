// The whole-disk table: read from disks that sgdisk and sfdisk made and
// compared with what they report, written anew (also moved, shrunk and
// with new GUIDs) and checked with sgdisk, sfdisk and fdisk, and refused
// when crafted damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "device/disk_layout.h"
#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "support/system.h"

namespace {

constexpr std::uint64_t kMiB = 2048;  // sectors

std::string GuidText(const tav::Guid& g) {
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(hex, sizeof hex, "%02X", g[order[i]]);
        out += hex;
    }
    return out;
}

void SetName(tav::DiskPartition* p, const std::string& ascii) {
    p->name.fill(0);
    for (std::size_t i = 0; i < ascii.size() && i < 36; ++i) p->name[2 * i] = static_cast<std::uint8_t>(ascii[i]);
}

// A disk in a sparse file.
struct FileDisk {
    std::string path;
    std::uint64_t sectors;
    FileDisk(const std::string& p, std::uint64_t s) : path(p), sectors(s) {
        std::remove(path.c_str());
        EXPECT_EQ(tavtest::Run({"truncate", "-s", std::to_string(s * 512), path}), 0);
    }
    tav::SectorReader Reader() const {
        return [this](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
            if (lba + count > sectors) return false;
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(lba * 512));
            return static_cast<bool>(in.read(reinterpret_cast<char*>(out), std::streamsize(count) * 512));
        };
    }
    void Apply(const std::vector<tav::SectorWrite>& writes) const {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const tav::SectorWrite& w : writes) {
            ASSERT_LE(w.lba + w.bytes.size() / 512, sectors);
            f.seekp(static_cast<std::streamoff>(w.lba * 512));
            f.write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
        }
        ASSERT_TRUE(f.good());
    }
    tav::DiskLayout Read() const {
        tav::DiskLayout l;
        std::string why;
        EXPECT_TRUE(tav::ReadDiskLayout(Reader(), sectors, &l, &why)) << why;
        return l;
    }
    void Write(const tav::DiskLayout& l) const {
        std::vector<tav::SectorWrite> writes;
        std::string why;
        ASSERT_TRUE(tav::RenderDiskLayout(l, &writes, &why)) << why;
        Apply(writes);
    }
    nlohmann::json Sfdisk() const {
        std::string out;
        EXPECT_EQ(tavtest::Run({"sfdisk", "--json", path}, &out), 0);
        return nlohmann::json::parse(out)["partitiontable"];
    }
    std::string Run(std::vector<std::string> argv) const {
        argv.push_back(path);
        std::string out;
        EXPECT_EQ(tavtest::RunMerged(argv, &out), 0) << out;
        return out;
    }
};

// A Windows-like GPT disk as sgdisk lays it out.
void MakeWindowsGpt(const FileDisk& d) {
    d.Run({"sgdisk", "-n", "1:2048:+100M", "-t", "1:EF00", "-c", "1:EFI system partition", "-n", "2:0:+16M", "-t",
           "2:0C01", "-c", "2:Microsoft reserved partition", "-n", "3:0:-600M", "-t", "3:0700", "-c",
           "3:Basic data partition", "-n", "4:0:0", "-t", "4:2700", "-c", "4:Recovery", "-A", "4:set:0", "-A",
           "4:set:63"});
}

// An MBR disk with an active NTFS partition, a FAT one and an extended
// container with two logical partitions.
void MakeMbr(const FileDisk& d, const std::string& containerType) {
    const std::string script = "label: dos\nlabel-id: 0x1234abcd\n"
                               "start=2048, size=204800, type=7, bootable\n"
                               "start=206848, size=409600, type=c\n"
                               "start=616448, type=" + containerType + "\n"
                               "start=618496, size=102400, type=7\n"
                               "start=722944, size=204800, type=83\n";
    tavtest::TempDir dir;
    tavtest::WriteFile(dir / "script", script);
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"sh", "-c", "sfdisk -q '" + d.path + "' < '" + dir / "script" + "'"}, &out), 0) << out;
}

// What sgdisk -v and -i say of each partition of `l` on `d`.
void ExpectSgdiskAgrees(const FileDisk& d, const tav::DiskLayout& l) {
    EXPECT_NE(d.Run({"sgdisk", "-v"}).find("No problems found"), std::string::npos) << d.Run({"sgdisk", "-v"});
    for (const tav::DiskPartition& p : l.partitions) {
        const std::string info = d.Run({"sgdisk", "-i", std::to_string(p.number)});
        EXPECT_NE(info.find("Partition GUID code: " + GuidText(p.typeGuid)), std::string::npos) << info;
        EXPECT_NE(info.find("Partition unique GUID: " + GuidText(p.uniqueGuid)), std::string::npos) << info;
        EXPECT_NE(info.find("First sector: " + std::to_string(p.firstSector) + " "), std::string::npos) << info;
        EXPECT_NE(info.find("Partition size: " + std::to_string(p.sectors) + " sectors"), std::string::npos) << info;
        char attributes[40];
        std::snprintf(attributes, sizeof attributes, "Attribute flags: %016llX",
                      static_cast<unsigned long long>(p.attributes));
        EXPECT_NE(info.find(attributes), std::string::npos) << info;
        EXPECT_NE(info.find("Partition name: '" + p.Name() + "'"), std::string::npos) << info;
    }
}

// What sfdisk --json says of each partition (by number) of `l` on `d`.
void ExpectSfdiskAgrees(const FileDisk& d, const tav::DiskLayout& l) {
    const nlohmann::json t = d.Sfdisk();
    ASSERT_EQ(t["label"], "dos");
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", l.mbrSignature);
    EXPECT_EQ(t["id"], id);
    std::map<int, nlohmann::json> byNumber;
    for (const auto& p : t["partitions"]) {
        const std::string node = p["node"];
        byNumber[std::stoi(node.substr(d.path.size()))] = p;
    }
    std::size_t expected = l.partitions.size() + (l.extendedSlot >= 0 ? 1 : 0);
    EXPECT_EQ(byNumber.size(), expected);
    for (const tav::DiskPartition& p : l.partitions) {
        ASSERT_TRUE(byNumber.count(p.number)) << p.number;
        const nlohmann::json& s = byNumber[p.number];
        EXPECT_EQ(s["start"], p.firstSector) << p.number;
        EXPECT_EQ(s["size"], p.sectors) << p.number;
        char type[4];
        std::snprintf(type, sizeof type, "%x", p.mbrType);
        EXPECT_EQ(s["type"], type) << p.number;
        EXPECT_EQ(s.value("bootable", false), p.active) << p.number;
    }
    if (l.extendedSlot >= 0) {
        ASSERT_TRUE(byNumber.count(l.extendedSlot + 1));
        char type[4];
        std::snprintf(type, sizeof type, "%x", l.extendedType);
        EXPECT_EQ(byNumber[l.extendedSlot + 1]["type"], type);
    }
}

class DiskLayoutTest : public ::testing::Test {
protected:
    tavtest::TempDir dir;
};

TEST_F(DiskLayoutTest, ReadsAWindowsLikeGptAsSgdiskReportsIt) {
    FileDisk d(dir / "gpt.img", 1024 * kMiB);
    MakeWindowsGpt(d);
    const tav::DiskLayout l = d.Read();
    ASSERT_EQ(l.style, tav::TableStyle::kGpt);
    EXPECT_EQ(l.gptEntries, 128u);
    EXPECT_EQ(l.gptEntryBytes, 128u);
    const nlohmann::json t = d.Sfdisk();
    EXPECT_EQ(t["id"], GuidText(l.diskGuid));
    ASSERT_EQ(l.partitions.size(), t["partitions"].size());
    for (std::size_t i = 0; i < l.partitions.size(); ++i) {
        const tav::DiskPartition& p = l.partitions[i];
        const nlohmann::json& s = t["partitions"][i];
        EXPECT_EQ(p.number, static_cast<int>(i + 1));
        EXPECT_EQ(s["start"], p.firstSector);
        EXPECT_EQ(s["size"], p.sectors);
        EXPECT_EQ(s["type"], GuidText(p.typeGuid));
        EXPECT_EQ(s["uuid"], GuidText(p.uniqueGuid));
        EXPECT_EQ(s.value("name", ""), p.Name());
    }
    EXPECT_EQ(l.partitions[3].attributes, 0x8000000000000001ull);
    EXPECT_EQ(l.partitions[0].attributes, 0u);
    ExpectSgdiskAgrees(d, l);
}

TEST_F(DiskLayoutTest, ReadsAnMbrWithLogicalPartitionsAsSfdiskReportsIt) {
    for (const std::string type : {"f", "5"}) {
        FileDisk d(dir / ("mbr-" + type + ".img"), 1024 * kMiB);
        MakeMbr(d, type);
        const tav::DiskLayout l = d.Read();
        ASSERT_EQ(l.style, tav::TableStyle::kMbr) << type;
        EXPECT_EQ(l.mbrSignature, 0x1234abcdu);
        EXPECT_EQ(l.extendedSlot, 2);
        EXPECT_EQ(l.extendedType, std::stoi(type, nullptr, 16));
        EXPECT_EQ(l.extendedFirst, 616448u);
        EXPECT_EQ(l.extendedSectors, 1024 * kMiB - 616448);
        ASSERT_EQ(l.partitions.size(), 4u);
        EXPECT_TRUE(l.partitions[2].logical && l.partitions[3].logical);
        ExpectSfdiskAgrees(d, l);
    }
}

TEST_F(DiskLayoutTest, AGptWrittenAnewReadsTheSameInSgdisk) {
    FileDisk source(dir / "source.img", 1024 * kMiB);
    MakeWindowsGpt(source);
    tav::DiskLayout l = source.Read();
    l.bootCode[0] = 0xEB;  // the protective MBR's code is carried over

    FileDisk same(dir / "same.img", 1024 * kMiB);
    same.Write(l);
    ExpectSgdiskAgrees(same, l);
    const tav::DiskLayout again = same.Read();
    EXPECT_EQ(again.diskGuid, l.diskGuid);
    EXPECT_EQ(again.bootCode, l.bootCode);

    // A smaller disk: the data partition shrunk, the recovery partition
    // moved to the new end, new unique GUIDs, a new name.
    tav::DiskLayout moved = l;
    moved.diskSectors = 700 * kMiB;
    moved.diskGuid[0] ^= 0x55;
    moved.partitions[2].sectors = 200 * kMiB;
    moved.partitions[3].sectors = 100 * kMiB;
    moved.partitions[3].firstSector = (moved.diskSectors - 34 - moved.partitions[3].sectors) / kMiB * kMiB;
    for (tav::DiskPartition& p : moved.partitions) p.uniqueGuid[15] ^= 0xA5;
    SetName(&moved.partitions[2], "Windows");
    FileDisk smaller(dir / "smaller.img", moved.diskSectors);
    smaller.Write(moved);
    ExpectSgdiskAgrees(smaller, moved);
    const std::string fdisk = smaller.Run({"fdisk", "-l"});
    EXPECT_NE(fdisk.find("Disklabel type: gpt"), std::string::npos) << fdisk;
    EXPECT_NE(fdisk.find(std::to_string(moved.partitions[3].firstSector)), std::string::npos) << fdisk;
    const tav::DiskLayout read = smaller.Read();
    ASSERT_EQ(read.partitions.size(), 4u);
    EXPECT_EQ(read.partitions[2].Name(), "Windows");
}

TEST_F(DiskLayoutTest, AnMbrWrittenAnewReadsTheSameInSfdisk) {
    FileDisk source(dir / "source.img", 1024 * kMiB);
    MakeMbr(source, "5");
    tav::DiskLayout l = source.Read();

    FileDisk same(dir / "same.img", 1024 * kMiB);
    same.Write(l);
    // The container is placed anew, from the first EBR to the last logical
    // partition's end.
    tav::DiskLayout placed = same.Read();
    EXPECT_EQ(placed.extendedFirst, 616448u);
    EXPECT_EQ(placed.extendedSectors, 722944u + 204800 - 616448);
    ExpectSfdiskAgrees(same, l);

    // Moved onto a smaller disk: the second primary shrunk, the logical
    // partitions moved down, the second grown; the active flag moved.
    tav::DiskLayout moved = l;
    moved.diskSectors = 600 * kMiB;
    moved.mbrSignature = 0xfeedf00d;
    moved.partitions[0].active = false;
    moved.partitions[1].active = true;
    moved.partitions[1].sectors = 100 * kMiB;
    moved.partitions[2].firstSector = 400 * kMiB;
    moved.partitions[3].firstSector = 500 * kMiB;
    moved.partitions[3].sectors = 600 * kMiB - 500 * kMiB;
    FileDisk smaller(dir / "smaller.img", moved.diskSectors);
    smaller.Write(moved);
    ExpectSfdiskAgrees(smaller, moved);
    const std::string dump = smaller.Run({"sfdisk", "-d"});
    EXPECT_NE(dump.find("start=     1024000, size=      204800, type=83"), std::string::npos) << dump;
    const std::string fdisk = smaller.Run({"fdisk", "-l"});
    EXPECT_NE(fdisk.find("Disk identifier: 0xfeedf00d"), std::string::npos) << fdisk;
    EXPECT_NE(fdisk.find(smaller.path + "6"), std::string::npos) << fdisk;
}

// ---- crafted damage, in memory ----

struct MemoryDisk {
    std::vector<std::uint8_t> bytes;
    explicit MemoryDisk(std::uint64_t sectors) : bytes(sectors * 512, 0) {}
    std::uint64_t Sectors() const { return bytes.size() / 512; }
    std::uint8_t* At(std::uint64_t lba) { return bytes.data() + lba * 512; }
    void Apply(const std::vector<tav::SectorWrite>& writes) {
        for (const tav::SectorWrite& w : writes) std::memcpy(At(w.lba), w.bytes.data(), w.bytes.size());
    }
    bool Read(tav::DiskLayout* l, std::string* why) {
        auto read = [this](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
            if (lba + count > Sectors()) return false;
            std::memcpy(out, At(lba), count * 512ull);
            return true;
        };
        return tav::ReadDiskLayout(read, Sectors(), l, why);
    }
};

constexpr std::uint64_t kSmall = 8 * kMiB;

tav::DiskLayout SmallGpt() {
    tav::DiskLayout l;
    l.style = tav::TableStyle::kGpt;
    l.diskSectors = kSmall;
    l.diskGuid[0] = 1;
    for (int i = 0; i < 3; ++i) {
        tav::DiskPartition p;
        p.number = i + 1;
        p.firstSector = kMiB + i * kMiB;
        p.sectors = kMiB;
        p.typeGuid[0] = static_cast<std::uint8_t>(0x10 + i);
        p.uniqueGuid[0] = static_cast<std::uint8_t>(0x20 + i);
        l.partitions.push_back(p);
    }
    return l;
}

tav::DiskLayout SmallMbr() {
    tav::DiskLayout l;
    l.diskSectors = kSmall;
    l.mbrSignature = 0x11223344;
    l.extendedSlot = 1;
    const std::uint64_t places[3][2] = {{kMiB, kMiB}, {3 * kMiB, kMiB}, {5 * kMiB, kMiB}};
    for (int i = 0; i < 3; ++i) {
        tav::DiskPartition p;
        p.number = i == 0 ? 1 : 4 + i;
        p.logical = i > 0;
        p.firstSector = places[i][0];
        p.sectors = places[i][1];
        p.mbrType = 0x07;
        p.active = i == 0;
        l.partitions.push_back(p);
    }
    return l;
}

// GPT sectors: the entry of partition `n` in the array at `arrayLba`.
std::uint8_t* Entry(MemoryDisk& d, std::uint64_t arrayLba, int n) { return d.At(arrayLba) + 128 * (n - 1); }

// Makes both copies' checksums match what they now hold.
void Reseal(MemoryDisk& d) {
    for (const std::uint64_t header : {std::uint64_t{1}, d.Sectors() - 1}) {
        std::uint8_t* h = d.At(header);
        const std::uint64_t array = tav::Le64(h + 72);
        tav::PutLe32(h + 88, tav::platform::Crc32(d.At(array), 128 * 128));
        tav::PutLe32(h + 16, 0);
        tav::PutLe32(h + 16, tav::platform::Crc32(h, 92));
    }
}

TEST(DiskLayoutDamage, EachDamagedTableIsJudged) {
    const std::uint64_t backupArray = kSmall - 33, last = kSmall - 1;
    // The EBRs of logical partitions 5 (the container's first sector) and 6.
    const std::uint64_t ebr5 = 3 * kMiB - tav::kLogicalGap, ebr6 = 5 * kMiB - tav::kLogicalGap;
    struct Case {
        const char* what;
        bool gpt;
        std::function<void(MemoryDisk&)> damage;
        const char* why;  // empty: still accepted with every partition
    };
    const Case cases[] = {
        {"primary header checksum bad, backup good", true, [](MemoryDisk& d) { d.At(1)[16] ^= 1; }, ""},
        {"primary array bad, backup good", true, [](MemoryDisk& d) { d.At(2)[0] ^= 1; }, ""},
        {"primary header gone, backup at the last sector", true, [](MemoryDisk& d) { std::memset(d.At(1), 0, 512); }, ""},
        {"both header checksums bad", true, [&](MemoryDisk& d) { d.At(1)[16] ^= 1; d.At(last)[16] ^= 1; },
         "the GPT header's checksum is wrong (both copies)"},
        {"both arrays bad", true, [&](MemoryDisk& d) { d.At(2)[0] ^= 1; d.At(backupArray)[0] ^= 1; },
         "the GPT's entry array checksum is wrong (both copies)"},
        {"overlapping entries", true,
         [&](MemoryDisk& d) {
             tav::PutLe64(Entry(d, 2, 3) + 32, 3 * kMiB - 1);
             tav::PutLe64(Entry(d, backupArray, 3) + 32, 3 * kMiB - 1);
             Reseal(d);
         },
         "partitions 2 and 3 overlap"},
        {"entry past the last usable sector", true,
         [&](MemoryDisk& d) {
             tav::PutLe64(Entry(d, 2, 3) + 40, kSmall - 33);
             tav::PutLe64(Entry(d, backupArray, 3) + 40, kSmall - 33);
             Reseal(d);
         },
         "partition 3 lies outside the GPT's usable area"},
        {"no signature", false, [](MemoryDisk& d) { d.At(0)[511] = 0; }, "no partition table"},
        {"EBR chain loops", false,
         [&](MemoryDisk& d) {
             d.At(ebr6)[0x1BE + 16 + 4] = 0x05;  // the last EBR links to itself
             tav::PutLe32(d.At(ebr6) + 0x1BE + 16 + 8, static_cast<std::uint32_t>(ebr6 - ebr5));
         },
         "the chain of logical partitions loops"},
        {"logical partition outside its container", false,
         [&](MemoryDisk& d) { tav::PutLe32(d.At(ebr6) + 0x1BE + 12, 3 * kMiB); }, "partition 6 lies outside the extended partition"},
        {"two extended partitions", false,
         [](MemoryDisk& d) {
             std::uint8_t* slot = d.At(0) + 0x1BE + 48;
             slot[4] = 0x0F;
             tav::PutLe32(slot + 8, 7 * kMiB);
             tav::PutLe32(slot + 12, 100);
         },
         "the MBR holds two extended partitions"},
        {"bad boot indicator", false, [](MemoryDisk& d) { d.At(0)[0x1BE + 16] = 0x01; },
         "slot 2 of the MBR has a bad boot indicator"},
        {"a type with no sectors", false, [](MemoryDisk& d) { d.At(0)[0x1BE + 48 + 4] = 0x07; },
         "partition 4 has a type but no sectors"},
        {"a primary inside the container", false,
         [](MemoryDisk& d) {
             std::uint8_t* slot = d.At(0) + 0x1BE + 32;
             slot[4] = 0x07;
             tav::PutLe32(slot + 8, 4 * kMiB);
             tav::PutLe32(slot + 12, 100);
         },
         "partition 3 overlaps the extended partition"},
    };
    for (const Case& c : cases) {
        const tav::DiskLayout base = c.gpt ? SmallGpt() : SmallMbr();
        MemoryDisk d(kSmall);
        std::vector<tav::SectorWrite> writes;
        std::string why;
        ASSERT_TRUE(tav::RenderDiskLayout(base, &writes, &why)) << why;
        d.Apply(writes);
        c.damage(d);
        tav::DiskLayout l;
        const bool ok = d.Read(&l, &why);
        if (std::string(c.why).empty()) {
            EXPECT_TRUE(ok) << c.what << ": " << why;
            EXPECT_EQ(l.partitions.size(), base.partitions.size()) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(why, c.why) << c.what;
        }
    }
}

TEST(DiskLayoutDamage, LayoutsThatCannotBeWrittenAreRefused) {
    struct Case {
        const char* what;
        bool gpt;
        std::function<void(tav::DiskLayout&)> change;
        const char* why;
    };
    const Case cases[] = {
        {"GPT partition before the usable area", true, [](tav::DiskLayout& l) { l.partitions[0].firstSector = 33; },
         "partition 1 lies outside the GPT's usable area"},
        {"GPT partition past the usable area", true, [](tav::DiskLayout& l) { l.partitions[2].sectors = 5 * kMiB; },
         "partition 3 lies outside the GPT's usable area"},
        {"GPT partitions overlap", true, [](tav::DiskLayout& l) { l.partitions[1].firstSector -= 1; },
         "partitions 1 and 2 overlap"},
        {"GPT number past the array", true, [](tav::DiskLayout& l) { l.partitions[2].number = 129; },
         "partition 129 has no entry in the GPT"},
        {"no room for an EBR", false, [](tav::DiskLayout& l) { l.partitions[2].firstSector = 4 * kMiB + 100; },
         "partition 6 leaves no room for its EBR"},
        {"a primary in the container", false,
         [](tav::DiskLayout& l) {
             l.partitions[2].firstSector = 6 * kMiB;  // EBR at 5 MiB: 4-5 MiB is free
             tav::DiskPartition p = l.partitions[0];
             p.number = 3;
             p.active = false;
             p.firstSector = 4 * kMiB + 100;
             p.sectors = 100;
             l.partitions.push_back(p);
         },
         "partition 3 lies in the extended partition"},
        {"logical numbers with a hole", false, [](tav::DiskLayout& l) { l.partitions[2].number = 8; },
         "the logical partitions are not numbered 5 to 6"},
        {"a primary in the container's slot", false, [](tav::DiskLayout& l) { l.partitions[0].number = 2; },
         "slot 2 is given twice"},
        {"past 32 bits", false,
         [](tav::DiskLayout& l) {
             l.diskSectors = 0x200000000ull;
             l.partitions[2].firstSector = 0x100000000ull;
         },
         "partition 6 lies beyond what an MBR can address"},
    };
    for (const Case& c : cases) {
        tav::DiskLayout l = c.gpt ? SmallGpt() : SmallMbr();
        c.change(l);
        std::vector<tav::SectorWrite> writes;
        std::string why;
        EXPECT_FALSE(tav::RenderDiskLayout(l, &writes, &why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_TRUE(writes.empty()) << c.what;
    }
}

// The areas cleared first stay inside the disk and cover both tables,
// also on a disk smaller than the first MiB and the last 33 sectors.
TEST(DiskLayoutAreas, CoverTheTablesAndStayInsideTheDisk) {
    for (const std::uint64_t sectors : {std::uint64_t{100}, std::uint64_t{2060}, 8 * kMiB}) {
        std::vector<bool> covered(sectors, false);
        for (const tav::SectorWrite& w : tav::TableAreas(sectors)) {
            ASSERT_LE(w.lba + w.bytes.size() / 512, sectors) << sectors;
            for (std::uint64_t i = 0; i < w.bytes.size() / 512; ++i) {
                EXPECT_FALSE(covered[w.lba + i]) << "sector " << w.lba + i << " written twice";
                covered[w.lba + i] = true;
            }
        }
        for (std::uint64_t s = 0; s < sectors; ++s)
            EXPECT_EQ(covered[s], s < 2048 || s + 33 >= sectors) << sectors << ": sector " << s;
    }
}

}  // namespace
