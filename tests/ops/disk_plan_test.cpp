// The whole-disk planner on tables alone: what goes where, at what size,
// and what is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/disk_plan.h"

namespace tav::ops {
namespace {

// Both sizes are powers of two, so 1 MiB is exactly 2048 sectors of 512 bytes, which is the
// alignment the tests check.
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// Fills all 16 bytes with `b`, so the origin of an identity can be told apart: source disk 0x11,
// source partitions 0x20 plus their number, new ones from Ids 0x40 plus the row index.
Guid G(std::uint8_t b) {
    Guid g{};
    g.fill(b);
    return g;
}

// Type GUIDs as the table stores them.
const Guid kEsp = {0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b};
const Guid kMsr = {0x16, 0xe3, 0xc9, 0xe3, 0x5c, 0x0b, 0xb8, 0x4d, 0x81, 0x7d, 0xf9, 0x2d, 0xf0, 0x02, 0x15, 0xae};
const Guid kData = {0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44, 0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7};
const Guid kWinRe = {0xa4, 0xbb, 0x94, 0xde, 0xd1, 0x06, 0x40, 0x4d, 0xa1, 0x6a, 0xbf, 0xd5, 0x01, 0x79, 0xd6, 0xac};
// Used as the first partition's type in the case whose plan must be refused with a message naming
// "dynamic".
const Guid kLdm = {0xaa, 0xc8, 0x08, 0x58, 0x8f, 0x7e, 0xe0, 0x42, 0x85, 0xd2, 0xe1, 0xe9, 0x04, 0x34, 0xcf, 0xb3};

// Builds a source table and the PartitionFacts the planner reads for it, kept in step by Add. `at`
// is the next free sector; it starts at 2048, the first 1 MiB boundary.
struct Disk {
    DiskLayout layout;
    std::vector<PartitionFacts> facts;
    std::uint64_t at = 2048;

    // Assumes 512-byte sectors: 64 GiB gives 134217728 sectors. The GUID and signature are
    // distinct from those Ids hands out, so a test can see whether identities were kept or
    // replaced.
    explicit Disk(TableStyle style, std::uint64_t bytes) {
        layout.style = style;
        layout.diskSectors = bytes / 512;
        layout.diskGuid = G(0x11);
        layout.mbrSignature = 0x12345678;
    }
    // Appends a partition of `bytes` holding `used`, 1 MiB after the last.
    Disk& Add(std::uint64_t bytes, VolumeKind kind, std::uint64_t used, Guid type = kData, std::uint8_t mbrType = 0x07,
              const std::string& label = "", bool active = false, bool logical = false) {
        DiskPartition p;
        const bool gpt = layout.style == TableStyle::kGpt;
        // Counts the primaries already added; every partition that is not logical counts as one.
        const int primaries = static_cast<int>(std::count_if(layout.partitions.begin(), layout.partitions.end(),
                                                             [](const DiskPartition& q) { return !q.logical; }));
        const int logicals = static_cast<int>(layout.partitions.size()) - primaries;
        // GPT numbers by position. MBR numbers primaries 1 upward and logicals 5 upward. In the
        // MBR test, two primaries become 1 and 2, then the logicals become 5 (no logicals yet) and
        // 6.
        p.number = gpt ? static_cast<int>(layout.partitions.size()) + 1 : logical ? 5 + logicals : primaries + 1;
        if (logical) {
            // The extended container takes the slot after the primaries that precede the first
            // logical: 2 in the MBR test, as its expectation on extendedSlot requires.
            if (layout.extendedSlot < 0) layout.extendedSlot = primaries;
            // Leaves kLogicalGap sectors before each logical partition, the same gap
            // ExpectSoundLayout allows between a partition and a logical one after it.
            at += kLogicalGap;
        }
        p.firstSector = at;
        p.sectors = bytes / 512;
        p.typeGuid = type;
        p.uniqueGuid = G(static_cast<std::uint8_t>(0x20 + p.number));
        // Only the recovery type gets nonzero attributes, so the check that attributes survive the
        // plan compares something other than zero.
        p.attributes = type == kWinRe ? 0x8000000000000001ull : 0;
        p.mbrType = mbrType;
        p.active = active;
        p.logical = logical;
        layout.partitions.push_back(p);
        // Rounds the next start up to 1 MiB. The ESP at 2048 with 204800 sectors ends at 206848,
        // already aligned, so the next partition starts there; an end of 206849 would move it to
        // 208896.
        at = (at + p.sectors + 2047) / 2048 * 2048;
        PartitionFacts f;
        f.number = p.number;
        f.kind = kind;
        f.fileSystem = kind == VolumeKind::kNtfs ? "NTFS" : kind == VolumeKind::kFat ? "FAT32" : "";
        f.label = label;
        f.usedBytes = used;
        // NTFS may shrink to its used bytes. FAT needs used plus 4 MiB but never less than 36 MiB:
        // 30 MiB used gives max(34, 36) = 36 MiB, the figure in the ESP refusal below. Any other
        // kind keeps its whole size.
        f.minBytes = kind == VolumeKind::kNtfs ? used : kind == VolumeKind::kFat ? std::max(used + 4 * kMiB, 36 * kMiB) : bytes;
        facts.push_back(f);
        return *this;
    }
};

// New identities are handed out by row: the test expects row i to get G(0x40 + i). Eight GUIDs
// cover the largest table here, five partitions.
NewIds Ids() {
    NewIds ids;
    ids.disk = G(0x99);
    ids.signature = 0xCAFEF00D;
    for (int i = 0; i < 8; ++i) ids.partitions.push_back(G(static_cast<std::uint8_t>(0x40 + i)));
    return ids;
}

// The source always has 512-byte sectors; `destSector` lets a test offer a destination with other
// sectors.
DiskPlan Plan(const Disk& d, std::uint64_t destBytes, const DiskPlanOptions& options = {}, std::uint32_t destSector = 512) {
    return PlanDisk(d.layout, 512, d.facts, destBytes, destSector, options, Ids());
}

// Windows is the disk minus 1200 MiB, so the four partitions (100 + 16 + 600 MiB plus Windows)
// leave 484 MiB for tables and alignment.
Disk WindowsGpt(std::uint64_t bytes, std::uint64_t used) {
    Disk d(TableStyle::kGpt, bytes);
    d.Add(100 * kMiB, VolumeKind::kFat, 30 * kMiB, kEsp)
        .Add(16 * kMiB, VolumeKind::kReserved, 0, kMsr)
        .Add(bytes - 1200 * kMiB, VolumeKind::kNtfs, used, kData, 0x07, "Windows")
        .Add(600 * kMiB, VolumeKind::kNtfs, 400 * kMiB, kWinRe, 0x27, "Recovery");
    return d;
}

// Every partition on a 1 MiB boundary, in the source's order, inside the
// usable area and apart from the next.
// The table renders as it is (the writer refuses what overlaps or leaves
// the usable area).
void ExpectSoundLayout(const DiskPlan& plan, std::uint64_t destBytes) {
    std::vector<SectorWrite> writes;
    std::string why;
    EXPECT_TRUE(RenderDiskLayout(plan.layout, &writes, &why)) << why;
    const std::uint64_t sectors = destBytes / 512;
    // Sectors in one copy of the GPT entry array, rounded up: 128 entries of 128 bytes give 32.
    const std::uint64_t array = (std::uint64_t{plan.layout.gptEntries} * plan.layout.gptEntryBytes + 511) / 512;
    // On GPT the backup header (last sector) and the backup array before it are off limits. On 32
    // GiB with 32 array sectors, partitions must end by 67108864 − 1 − 32 = 67108831. MBR may use
    // the whole disk.
    const std::uint64_t end = plan.layout.style == TableStyle::kGpt ? sectors - 1 - array : sectors;
    for (std::size_t i = 0; i < plan.layout.partitions.size(); ++i) {
        const DiskPartition& p = plan.layout.partitions[i];
        EXPECT_EQ(p.firstSector % 2048, 0u) << "partition " << p.number;
        EXPECT_LE(p.firstSector + p.sectors, end) << "partition " << p.number;
        if (i + 1 < plan.layout.partitions.size()) {
            const DiskPartition& next = plan.layout.partitions[i + 1];
            // Before a logical partition its gap must also fit between the two.
            EXPECT_LE(p.firstSector + p.sectors + (next.logical ? kLogicalGap : 0), next.firstSector);
        }
    }
}

TEST(DiskPlan, AWindowsDiskGoesOntoHalfTheSameAndTwiceItsSize) {
    const std::uint64_t size = 64 * kGiB;
    const Disk d = WindowsGpt(size, 20 * kGiB);
    // Covers a shrink, an equal size and a grow in one loop.
    for (const std::uint64_t dest : {size / 2, size, size * 2}) {
        SCOPED_TRACE(dest);
        const DiskPlan plan = Plan(d, dest);
        ASSERT_TRUE(plan.ok) << plan.refusal;
        ASSERT_EQ(plan.rows.size(), 4u);
        ExpectSoundLayout(plan, dest);
        // The ESP, MSR and recovery partition keep their size; Windows takes the rest.
        for (int i : {0, 1, 3}) EXPECT_EQ(plan.rows[i].dest.sectors, plan.rows[i].source.sectors);
        EXPECT_TRUE(plan.rows[2].resizes);
        const std::uint64_t windows = plan.rows[2].dest.Bytes();
        // The three fixed partitions take 716 MiB, so this bound means Windows got nearly
        // everything else.
        EXPECT_GT(windows, dest - 1250 * kMiB);
        EXPECT_EQ(windows % kMiB, 0u);
        // Kind, order, types, names, attributes as they were; new identities.
        EXPECT_EQ(plan.layout.style, TableStyle::kGpt);
        EXPECT_EQ(plan.layout.diskGuid, G(0x99));
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(plan.rows[i].dest.number, plan.rows[i].source.number);
            EXPECT_EQ(plan.rows[i].dest.typeGuid, plan.rows[i].source.typeGuid);
            EXPECT_EQ(plan.rows[i].dest.attributes, plan.rows[i].source.attributes);
            EXPECT_EQ(plan.rows[i].dest.uniqueGuid, G(static_cast<std::uint8_t>(0x40 + i)));
        }
        // How each row's content is carried. The ESP is copied sector by sector, the MSR is
        // written as zeros and Windows goes through the NTFS copy. The recovery row is not checked
        // here.
        EXPECT_EQ(plan.rows[0].carry, Carry::kSectors);
        EXPECT_EQ(plan.rows[1].carry, Carry::kZeros);
        EXPECT_EQ(plan.rows[2].carry, Carry::kNtfsCopy);
    }
}

TEST(DiskPlan, DataVolumesShareTheRoomInProportionEachAtLeastItsNeed) {
    Disk d(TableStyle::kGpt, 300 * kGiB);
    d.Add(100 * kMiB, VolumeKind::kFat, 30 * kMiB, kEsp)
        .Add(200 * kGiB, VolumeKind::kNtfs, 50 * kGiB, kData, 0x07, "C")
        .Add(99 * kGiB, VolumeKind::kNtfs, 10 * kGiB, kData, 0x07, "D");
    // Onto half: 2:1 as on the source.
    DiskPlan plan = Plan(d, 150 * kGiB);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    const double ratio = static_cast<double>(plan.rows[1].dest.sectors) / plan.rows[2].dest.sectors;
    // Within 1 % of the source sizes' ratio, allowing for the 1 MiB rounding of both.
    EXPECT_NEAR(ratio, 200.0 / 99.0, 0.01);
    ExpectSoundLayout(plan, 150 * kGiB);
    // Onto 70 GiB, C's share would be below what it holds: C gets its need, D the rest.
    plan = Plan(d, 70 * kGiB);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    // On 70 GiB, C's proportional share would be about 70 × 200 / 299 ≈ 46.8 GiB, below its 50 GiB
    // used. So C is held at used plus margin, rounded up by less than 2 MiB.
    const std::uint64_t needC = 50 * kGiB + DiskCopyMargin(50 * kGiB);
    EXPECT_GE(plan.rows[1].dest.Bytes(), needC);
    EXPECT_LT(plan.rows[1].dest.Bytes(), needC + 2 * kMiB);
    // D gets what is left after C and the 100 MiB ESP, less at most about 10 MiB of tables and
    // alignment.
    EXPECT_GT(plan.rows[2].dest.Bytes(), 70 * kGiB - needC - 110 * kMiB);
    ExpectSoundLayout(plan, 70 * kGiB);
}

TEST(DiskPlan, TooSmallIsRefusedWithTheShortfallAndWhoNeedsIt) {
    const Disk d = WindowsGpt(64 * kGiB, 20 * kGiB);
    // The smallest total the planner could accept: the fixed partitions at full size plus Windows
    // at its need.
    const std::uint64_t need = 100 * kMiB + 16 * kMiB + 600 * kMiB + 20 * kGiB + DiskCopyMargin(20 * kGiB);
    // One destination just short of that total, one far short.
    for (const std::uint64_t dest : {need - 300 * kMiB, 8 * kGiB}) {
        const DiskPlan plan = Plan(d, dest);
        ASSERT_FALSE(plan.ok);
        // The shortfall counts the table's and alignment's sectors too: a little more than the bare sum.
        EXPECT_GE(plan.shortfall, need - dest);
        // The table and alignment add less than 8 MiB to the bare sum.
        EXPECT_LT(plan.shortfall, need - dest + 8 * kMiB);
        EXPECT_NE(plan.refusal.find(std::to_string(plan.shortfall) + " bytes"), std::string::npos) << plan.refusal;
        EXPECT_NE(plan.refusal.find("partition 3 (NTFS, \"Windows\") needs at least"), std::string::npos) << plan.refusal;
    }
    // One more MiB than the shortfall fits.
    const DiskPlan refused = Plan(d, 8 * kGiB);
    // The shortfall reported for 8 GiB is enough: adding it plus one MiB makes the plan succeed.
    EXPECT_TRUE(Plan(d, 8 * kGiB + refused.shortfall + kMiB).ok);
}

TEST(DiskPlan, SizesAndSkipsAreTheirsToChoose) {
    const Disk d = WindowsGpt(64 * kGiB, 20 * kGiB);
    SizeChoice c;
    // "number=size" sets one partition's size by its source number.
    ASSERT_TRUE(ParseSizeChoice("3=30G", &c));
    DiskPlanOptions o;
    o.sizes = {c};
    DiskPlan plan = Plan(d, 128 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    EXPECT_EQ(plan.rows[2].dest.Bytes(), 30 * kGiB);
    // The recovery partition takes the rest; Windows keeps its size.
    ASSERT_TRUE(ParseSizeChoice("4=rest", &c));
    o.sizes = {c};
    plan = Plan(d, 128 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    EXPECT_EQ(plan.rows[2].dest.sectors, plan.rows[2].source.sectors);
    EXPECT_GT(plan.rows[3].dest.Bytes(), 60 * kGiB);
    // Skipping the recovery partition: three rows, numbers as they were.
    o = {};
    // Skipping takes a partition's source number.
    o.skip = {4};
    plan = Plan(d, 32 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    EXPECT_EQ(plan.rows.size(), 3u);
    EXPECT_EQ(plan.skipped, std::vector<int>{4});
    // A larger ESP is made anew.
    ASSERT_TRUE(ParseSizeChoice("1=260M", &c));
    o = {};
    o.sizes = {c};
    plan = Plan(d, 64 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    // Any change of the ESP's size rebuilds the FAT instead of copying its sectors.
    EXPECT_EQ(plan.rows[0].carry, Carry::kFatRebuild);
    EXPECT_EQ(plan.rows[0].dest.Bytes(), 260 * kMiB);
    // A smaller one too, down to what its files need.
    ASSERT_TRUE(ParseSizeChoice("1=40M", &c));
    o.sizes = {c};
    plan = Plan(d, 64 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    EXPECT_EQ(plan.rows[0].carry, Carry::kFatRebuild);
    // Below the 36 MiB floor worked out from 30 MiB used, so this one is refused.
    ASSERT_TRUE(ParseSizeChoice("1=20M", &c));
    o.sizes = {c};
    plan = Plan(d, 64 * kGiB, o);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.refusal.find("partition 1 (FAT32) needs at least 36 MiB"), std::string::npos) << plan.refusal;
}

TEST(DiskPlan, ChoicesThatCannotBeHeldAreRefused) {
    Disk d = WindowsGpt(64 * kGiB, 20 * kGiB);
    // A kOther partition's minimum is its full size, so it cannot be resized: sizing it is
    // refused, and at 25 GiB the disk cannot hold it beside Windows' 20 GiB need.
    d.Add(4 * kGiB, VolumeKind::kOther, 4 * kGiB, G(0x77), 0x83, "home");
    const struct {
        const char* size;
        int skip;
        const char* says;
    } cases[] = {
        {"3=10G", 0, "partition 3 (NTFS, \"Windows\") needs at least"},
        {"5=2G", 0, "can only be copied sector by sector"},
        {"9=1G", 0, "has no partition 9"},
        {nullptr, 7, "has no partition 7"},
        {"3=20G", 3, "given a size and skipped"},
    };
    for (const auto& c : cases) {
        DiskPlanOptions o;
        if (c.size != nullptr) {
            SizeChoice s;
            ASSERT_TRUE(ParseSizeChoice(c.size, &s)) << c.size;
            o.sizes = {s};
        }
        if (c.skip != 0) o.skip = {c.skip};
        const DiskPlan plan = Plan(d, 128 * kGiB, o);
        EXPECT_FALSE(plan.ok);
        EXPECT_NE(plan.refusal.find(c.says), std::string::npos) << plan.refusal;
    }
    // The ext4 partition that cannot shrink is named when the disk is too small for it.
    const DiskPlan plan = Plan(d, 25 * kGiB);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.refusal.find("partition 5 (\"home\") keeps 4096 MiB"), std::string::npos) << plan.refusal;
    // Texts that are no size.
    SizeChoice s;
    // In order: no size, no number, empty size, unknown unit, a number that is not one, zero,
    // negative, and too large to hold.
    for (const char* bad : {"3", "=5G", "3=", "3=5X", "x=5G", "3=0", "3=-1G", "3=99999999999999999999"})
        EXPECT_FALSE(ParseSizeChoice(bad, &s)) << bad;
}

TEST(DiskPlan, AnMbrDiskKeepsItsSystemReservedAndItsLogicalPartitions) {
    Disk d(TableStyle::kMbr, 100 * kGiB);
    // An active "System Reserved" primary, a large primary, and two logicals, the second of a kind
    // that cannot shrink.
    d.Add(100 * kMiB, VolumeKind::kNtfs, 30 * kMiB, {}, 0x07, "System Reserved", true)
        .Add(60 * kGiB, VolumeKind::kNtfs, 15 * kGiB, {}, 0x07, "")
        .Add(10 * kGiB, VolumeKind::kNtfs, 1 * kGiB, {}, 0x07, "Data", false, true)
        .Add(5 * kGiB, VolumeKind::kOther, 5 * kGiB, {}, 0x83, "", false, true);
    DiskPlan plan = Plan(d, 40 * kGiB);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    ExpectSoundLayout(plan, 40 * kGiB);
    EXPECT_FALSE(plan.rows[0].resizes);
    EXPECT_EQ(plan.rows[0].dest.sectors, plan.rows[0].source.sectors);
    EXPECT_TRUE(plan.rows[0].dest.active);
    EXPECT_TRUE(plan.rows[1].resizes);
    EXPECT_TRUE(plan.rows[2].resizes);
    EXPECT_EQ(plan.rows[3].dest.sectors, plan.rows[3].source.sectors);
    EXPECT_EQ(plan.layout.mbrSignature, 0xCAFEF00Du);
    EXPECT_EQ(plan.layout.extendedSlot, 2);
    EXPECT_EQ(plan.rows[2].dest.number, 5);
    EXPECT_EQ(plan.rows[3].dest.number, 6);
    // Without the first logical partition, the second becomes 5; without both, no container.
    DiskPlanOptions o;
    o.skip = {5};
    plan = Plan(d, 40 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    // Logicals are renumbered by their place among the kept logicals, not kept at their source
    // number.
    EXPECT_EQ(plan.rows.back().dest.number, 5);
    o.skip = {5, 6};
    plan = Plan(d, 40 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    // With no logical partition left, no extended container is written (slot −1).
    EXPECT_EQ(plan.layout.extendedSlot, -1);
    // --keep-ids keeps the signature; an MBR disk grows no further than 2 TiB.
    o = {};
    o.keepIds = true;
    // A 4 TiB destination; the check below holds every MBR partition to 32-bit sector fields.
    plan = Plan(d, 4096 * kGiB, o);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    EXPECT_EQ(plan.layout.mbrSignature, 0x12345678u);
    for (const DiskPartition& p : plan.layout.partitions) EXPECT_LE(p.firstSector + p.sectors, 0xFFFFFFFFull);
}

TEST(DiskPlan, ALargerEntryArrayKeepsItsRoomAtBothEnds) {
    // 1024 entries of 128 bytes give 256 array sectors; 4096 of 4096 bytes give 32768.
    for (const auto& [entries, entryBytes] : {std::pair{1024u, 128u}, std::pair{4096u, 4096u}}) {
        Disk d = WindowsGpt(64 * kGiB, 20 * kGiB);
        d.layout.gptEntries = entries;
        d.layout.gptEntryBytes = entryBytes;
        const DiskPlan plan = Plan(d, 32 * kGiB);
        ASSERT_TRUE(plan.ok) << plan.refusal;
        // The first partition starts after the protective MBR, the header and the whole array: at
        // or past sector 2 + 32768 for the larger one.
        EXPECT_GE(plan.layout.partitions.front().firstSector, 2 + (std::uint64_t{entries} * entryBytes + 511) / 512);
        ExpectSoundLayout(plan, 32 * kGiB);
    }
}

TEST(DiskPlan, DisksItCannotCarryAreRefused) {
    const Disk d = WindowsGpt(64 * kGiB, 20 * kGiB);
    // Same disk, but onto 4096-byte sectors, which the planner refuses.
    DiskPlan plan = Plan(d, 64 * kGiB, {}, 4096);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.refusal.find("4096-byte logical sectors"), std::string::npos) << plan.refusal;
    Disk dynamic(TableStyle::kGpt, 64 * kGiB);
    // An LDM-typed partition beside another marks the source as dynamic.
    dynamic.Add(1 * kMiB, VolumeKind::kOther, 1 * kMiB, kLdm).Add(60 * kGiB, VolumeKind::kOther, 1, G(0x55));
    plan = Plan(dynamic, 64 * kGiB);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.refusal.find("dynamic"), std::string::npos) << plan.refusal;
}

}  // namespace
}  // namespace tav::ops
