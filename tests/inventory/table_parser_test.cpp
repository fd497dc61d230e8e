// The table parser on hostile tables held in memory: clear codes, no crash,
// no unbounded read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "device/partition_table.h"

namespace {

// An in-memory disk of 512-byte sectors whose reader counts each call, so tests can bound how much
// a parse reads.
struct MemoryDisk {
    std::vector<std::uint8_t> bytes;
    std::uint64_t reads = 0;
    explicit MemoryDisk(std::uint64_t sectors) : bytes(sectors * 512, 0) {}
    std::uint8_t* Sector(std::uint64_t lba) { return bytes.data() + lba * 512; }
    tav::SectorReader Reader() {
        return [this](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
            ++reads;
            // A read whose end passes the last sector fails instead of copying: on 4096 sectors,
            // lba 4095 count 1 succeeds and lba 4095 count 2 fails.
            if (lba + count > bytes.size() / 512) return false;
            std::memcpy(out, bytes.data() + lba * 512, count * 512ull);
            return true;
        };
    }
    int Parse(std::vector<tav::PartitionEntry>& out) { return tav::ParsePartitionTable(Reader(), bytes.size() / 512, out); }
};

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes MBR slot i of a sector at 0x1BE plus 16 bytes per slot: the type at byte 4, the
// little-endian start at 8 and the sector count at 12. Slot 1 therefore starts at 0x1CE, and its
// start field lies at 0x1D6, the offset the damage cases overwrite.
void Slot(std::uint8_t* sector, int i, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
    std::uint8_t* s = sector + 0x1BE + 16 * i;
    s[4] = type;
    Put32(s + 8, start);
    Put32(s + 12, count);
}
void Sign(std::uint8_t* sector) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// Builds a 4096-sector disk with a primary at 64 and a container from 1000 for 2000 sectors,
// holding EBRs at 1000, 1600 and 2200. Each EBR's logical starts 63 past that EBR (1063, 1663,
// 2263), while its link counts from the container start: 600 leads to 1600, 1200 leads to 2200,
// and the third link has type 0, which ends the chain.
MemoryDisk WithExtended(std::uint8_t containerType = 0x0F) {
    MemoryDisk d(4096);
    Sign(d.Sector(0));
    Slot(d.Sector(0), 0, 0x07, 64, 100);
    Slot(d.Sector(0), 1, containerType, 1000, 2000);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t ebr = 1000 + 600 * k;
        Sign(d.Sector(ebr));
        Slot(d.Sector(ebr), 0, 0x07, 63, 400);
        Slot(d.Sector(ebr), 1, k < 2 ? 0x05 : 0, k < 2 ? 600 * (k + 1) : 0, 0);
    }
    return d;
}

TEST(TableParser, ReadsAnExtendedChain) {
    MemoryDisk d = WithExtended();
    std::vector<tav::PartitionEntry> list;
    ASSERT_EQ(d.Parse(list), tav::kTableOk);
    ASSERT_EQ(list.size(), 6u);  // slots 0, 2, 3 and three logical partitions
    EXPECT_EQ(list[3].AbsoluteStart(), 1063u);
    EXPECT_EQ(list[5].AbsoluteStart(), 2263u);
    EXPECT_EQ(list[5].kind, tav::kLogical);
}

// Each type an extended container is written with holds a chain: Windows
// writes 0x0F, older Windows and Linux tools 0x05, Linux also 0x85. The
// container is never listed as a primary partition of its own.
TEST(TableParser, EveryExtendedContainerTypeHoldsItsChain) {
    for (const std::uint8_t type : {0x0F, 0x05, 0x85}) {
        MemoryDisk d = WithExtended(type);
        std::vector<tav::PartitionEntry> list;
        ASSERT_EQ(d.Parse(list), tav::kTableOk) << int(type);
        ASSERT_EQ(list.size(), 6u) << int(type);
        std::vector<std::uint64_t> logical;
        for (const tav::PartitionEntry& e : list) {
            EXPECT_FALSE(tav::IsExtendedType(e.Type())) << int(type) << " listed as a partition";
            if (e.kind == tav::kLogical) logical.push_back(e.AbsoluteStart());
        }
        EXPECT_EQ(logical, (std::vector<std::uint64_t>{1063, 1663, 2263})) << int(type);
    }
    // A data type next to them is no container.
    for (const std::uint8_t type : {0x07, 0x0C, 0x83, 0x0E, 0x15}) EXPECT_FALSE(tav::IsExtendedType(type)) << int(type);
}

// A loop in a chain behind a 0x05 or 0x85 container ends with the same
// clear code as one behind 0x0F.
TEST(TableParser, AChainLoopBehindEachContainerTypeEndsWithAClearCode) {
    for (const std::uint8_t type : {0x0F, 0x05, 0x85}) {
        MemoryDisk d = WithExtended(type);
        // Points the last EBR's link to 600 from the container start, which is back to the EBR at
        // 1600; fewer than 300 reads shows that the parse stopped rather than circling.
        Put32(d.Sector(2200) + 0x1D6, 600);
        std::vector<tav::PartitionEntry> list;
        EXPECT_EQ(d.Parse(list), tav::kTableEbrFailed) << int(type);
        EXPECT_LT(d.reads, 300u) << int(type);
        MemoryDisk past = WithExtended(type);
        // A container of 0xFFFFFFF0 sectors starting at 1000 runs far past sector 4095.
        Slot(past.Sector(0), 1, type, 1000, 0xFFFFFFF0u);
        list.clear();
        EXPECT_EQ(past.Parse(list), tav::kTableOutsideDisk) << int(type);
    }
}

// The damage worked through: slot 2 from 4000 for 500 sectors ends at 4500, past 4096; the EBR at
// 1600 given link 600 names itself; a logical of 0x10000000 sectors from 2263 overruns the disk.
TEST(TableParser, HostileTablesEndWithAClearCode) {
    struct Case {
        const char* name;
        std::function<void(MemoryDisk&)> damage;
        int code;
    } cases[] = {
        {"no signature", [](MemoryDisk& d) { d.Sector(0)[511] = 0; }, tav::kTableNoSignature},
        {"primary past the end", [](MemoryDisk& d) { Slot(d.Sector(0), 2, 0x07, 4000, 500); }, tav::kTableOutsideDisk},
        {"extended past the end", [](MemoryDisk& d) { Slot(d.Sector(0), 1, 0x0F, 1000, 0xFFFFFFF0u); },
         tav::kTableOutsideDisk},
        {"EBR chain loops back", [](MemoryDisk& d) { Put32(d.Sector(2200) + 0x1D6, 600); }, tav::kTableEbrFailed},
        {"EBR points to itself", [](MemoryDisk& d) { Put32(d.Sector(1600) + 0x1D6, 600); }, tav::kTableEbrFailed},
        {"EBR past the end", [](MemoryDisk& d) { Put32(d.Sector(1600) + 0x1D6, 0x7FFFFFFF); }, tav::kTableEbrFailed},
        {"logical past the end", [](MemoryDisk& d) { Slot(d.Sector(2200), 0, 0x07, 63, 0x10000000); },
         tav::kTableOutsideDisk},
    };
    for (const Case& c : cases) {
        // A fresh disk for each case, so one case's damage never reaches the next.
        MemoryDisk d = WithExtended();
        c.damage(d);
        std::vector<tav::PartitionEntry> list;
        EXPECT_EQ(d.Parse(list), c.code) << c.name;
        EXPECT_LT(d.reads, 300u) << c.name;
    }
}

// A GPT disk with a protective 0xEE slot covering sectors 1 to 4095. The header at sector 1 places
// 128 entries of 128 bytes from sector 2, which is 16384 bytes over sectors 2 to 33. Only the
// first entry gets a nonzero type byte and the range 2048 to 4000; the rest stay zero.
MemoryDisk WithGpt() {
    MemoryDisk d(4096);
    Sign(d.Sector(0));
    Slot(d.Sector(0), 0, 0xEE, 1, 4095);
    std::uint8_t* h = d.Sector(1);
    std::memcpy(h, "EFI PART", 8);
    Put64(h + 0x48, 2);
    Put32(h + 0x50, 128);
    Put32(h + 0x54, 128);
    std::uint8_t* e = d.Sector(2);
    e[0] = 0xAF;
    Put64(e + 0x20, 2048);
    Put64(e + 0x28, 4000);
    return d;
}

TEST(TableParser, GptHeadersAreCheckedBeforeTheArrayIsRead) {
    {
        MemoryDisk d = WithGpt();
        std::vector<tav::PartitionEntry> list;
        ASSERT_EQ(d.Parse(list), tav::kTableGpt);
        // Only one entry is listed; the 127 zero entries are not.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].FirstLba(), 2048u);
    }
    struct Case {
        const char* name;
        std::function<void(std::uint8_t*)> damage;
        int code;
    } cases[] = {
        {"absurd entry count", [](std::uint8_t* h) { Put32(h + 0x50, 0xFFFFFFFFu); }, tav::kTableGptInvalid},
        {"zero entries", [](std::uint8_t* h) { Put32(h + 0x50, 0); }, tav::kTableGptInvalid},
        {"tiny entry size", [](std::uint8_t* h) { Put32(h + 0x54, 7); }, tav::kTableGptInvalid},
        {"huge entry size", [](std::uint8_t* h) { Put32(h + 0x54, 0x10000000); }, tav::kTableGptInvalid},
        {"array past the end", [](std::uint8_t* h) { Put64(h + 0x48, 4090); }, tav::kTableGptInvalid},
        {"array over the header", [](std::uint8_t* h) { Put64(h + 0x48, 0); }, tav::kTableGptInvalid},
        {"no signature", [](std::uint8_t* h) { h[0] = 'X'; }, tav::kTableNoGptSignature},
        {"entry past the end", [](std::uint8_t* h) { Put64(h + 512 + 0x28, 99999); }, tav::kTableOutsideDisk},
    };
    // Damage goes to sector 1, so h + 512 in the last case reaches the first entry in sector 2. An
    // array starting at 4090 would need 32 sectors and so end past 4096.
    for (const Case& c : cases) {
        MemoryDisk d = WithGpt();
        c.damage(d.Sector(1));
        std::vector<tav::PartitionEntry> list;
        EXPECT_EQ(d.Parse(list), c.code) << c.name;
    }
}

}  // namespace
