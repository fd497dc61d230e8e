// The pure on-disk routines, on hand-built records and run lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/record_edit.h"
#include "ntfs/runlist.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Codes with the top bit set are a negative power of two in bytes, and the others a count of
// clusters. So 0xF6 is -10, giving 1024 bytes whatever the cluster size. 0x02 with 512 x 8 is 2 x
// 4096 = 8192, and 0xF4 is -12, giving 4096.
TEST(FileRecordSize, FromTheBootSectorCode) {
    struct Case {
        std::uint32_t code;
        std::uint16_t bps;
        std::uint32_t spc;
        std::uint32_t size;
    } cases[] = {{0xF6, 512, 8, 1024}, {0x02, 512, 8, 8192}, {0xF4, 512, 1, 4096}, {0x01, 4096, 1, 4096},
                 {0xF6, 4096, 16, 1024}};
    for (const Case& c : cases) {
        tav::NtfsGeometry g;
        g.recordSizeCode = c.code;
        g.bytesPerSector = c.bps;
        g.sectorsPerCluster = c.spc;
        EXPECT_EQ(tav::FileRecordSize(g), c.size) << std::hex << c.code;
    }
}

// The sectors-per-cluster byte at 0x0D is read as an exponent here: 0xF4 gives 2^(256 - 0xF4) =
// 2^12 = 4096 sectors.
TEST(BootSector, LargeClustersUseTheExponentForm) {
    std::uint8_t sector[512] = {};
    // IsNtfsBootSector looks for the OEM id at offset 3, and offset 0x0B holds the bytes per
    // sector.
    std::memcpy(sector + 3, "NTFS    ", 8);
    tav::PutLe16(sector + 0x0B, 512);
    sector[0x0D] = 0xF4;  // 2^12 sectors: 2 MiB clusters
    EXPECT_TRUE(tav::IsNtfsBootSector(sector));
    EXPECT_EQ(tav::ReadGeometry(sector).sectorsPerCluster, 4096u);
    // 0x80 itself is not the exponent form: it is taken as 128 sectors, and 128 x 512 = 65536.
    sector[0x0D] = 0x80;
    EXPECT_EQ(tav::ClusterBytes(tav::ReadGeometry(sector)), 65536u);
}

// A 1024-byte record with an update-sequence array of 3 entries at 0x30.
Bytes RecordWithFixups(std::uint16_t usn) {
    // The array at 0x30 holds the sequence number plus one entry for each of the two 512-byte
    // sectors. Filling from 0x38 with i * 7 gives each sector's last two bytes (510-511 and
    // 1022-1023) known values for the checks.
    Bytes r(1024, 0);
    tav::PutLe32(r.data(), tav::ntfs::kFileSignature);
    tav::PutLe16(r.data() + 4, 0x30);
    tav::PutLe16(r.data() + 6, 3);
    tav::PutLe16(r.data() + 0x30, usn);
    for (size_t i = 0x38; i < 1024; ++i) r[i] = static_cast<std::uint8_t>(i * 7);
    return r;
}

// PrepareFixups saves each sector's last two bytes into the array and writes the sequence number
// in their place. ApplyFixups checks those tails against the number and puts the saved bytes back.
TEST(Fixups, PrepareThenApplyRestoresTheTails) {
    Bytes original = RecordWithFixups(0x1234);
    Bytes r = original;
    ASSERT_TRUE(tav::PrepareFixups(r.data(), 1024));
    EXPECT_EQ(tav::Le16(r.data() + 510), 0x1234);
    EXPECT_EQ(tav::Le16(r.data() + 1022), 0x1234);
    EXPECT_EQ(tav::Le16(r.data() + 0x32), tav::Le16(original.data() + 510));
    EXPECT_EQ(tav::Le16(r.data() + 0x34), tav::Le16(original.data() + 1022));
    EXPECT_EQ(tav::ApplyFixups(r.data(), 1024), tav::FixupResult::kOk);
    for (size_t i = 0x38; i < 1024; ++i) ASSERT_EQ(r[i], original[i]) << i;
}

TEST(Fixups, TornAndImpossibleArrays) {
    // A tail changed after preparing no longer matches the sequence number. ApplyFixups reports
    // kMismatch but still writes every saved byte back, as the check after it shows.
    Bytes r = RecordWithFixups(0x0042);
    tav::PrepareFixups(r.data(), 1024);
    r[1022] ^= 0xFF;  // the second block was not written with the first
    EXPECT_EQ(tav::ApplyFixups(r.data(), 1024), tav::FixupResult::kMismatch);
    EXPECT_EQ(r[1022], static_cast<std::uint8_t>(1022 * 7));  // restored all the same

    struct Case {
        std::uint16_t offset, count;
    } bad[] = {{0x30, 0}, {0x30, 1}, {0x30, 4}, {0x1FF, 3}, {0x1F0, 9}, {0x31, 3}, {0x10, 3}};
    for (const Case& c : bad) {
        Bytes b = RecordWithFixups(1);
        tav::PutLe16(b.data() + 4, c.offset);
        tav::PutLe16(b.data() + 6, c.count);
        Bytes before = b;
        EXPECT_EQ(tav::ApplyFixups(b.data(), 1024), tav::FixupResult::kBadHeader) << c.offset << "/" << c.count;
        // On kBadHeader the record is left byte for byte as it was, and PrepareFixups refuses the
        // same header.
        EXPECT_EQ(b, before);
        EXPECT_FALSE(tav::PrepareFixups(b.data(), 1024));
    }
}

// A record holding the given attributes one after the other, then the end
// marker, with bytes in use set.
Bytes RecordWith(const std::vector<Bytes>& attrs) {
    // Attributes start at 0x38, as the offset at 0x14 says. Bytes in use run to the end marker
    // plus four bytes, which is pos + 8. The allocated size at 0x1C is left zero.
    Bytes r(1024, 0);
    tav::PutLe32(r.data(), tav::ntfs::kFileSignature);
    tav::PutLe16(r.data() + 0x14, 0x38);
    std::size_t pos = 0x38;
    for (const Bytes& a : attrs) {
        std::memcpy(&r[pos], a.data(), a.size());
        pos += a.size();
    }
    tav::PutLe32(&r[pos], 0xFFFFFFFF);
    tav::PutLe32(r.data() + 0x18, static_cast<std::uint32_t>(pos + 8));
    return r;
}

// Header fields: 0x08 is the non-resident flag, 0x09 the name length in UTF-16 units, 0x0A the
// name offset (always 0x40), 0x0E the id, 0x18 the last VCN and 0x20 the run list offset. The
// length leaves at least one zero byte after the pairs as terminator and rounds up to 8. For
// example, the name "ads" puts runs at 0x46, and three pair bytes give 0x46 + 3 + 1 = 0x4A,
// rounded to 0x50.
Bytes NonResident(std::uint32_t type, std::uint16_t id, const Bytes& runs, const std::u16string& name = u"",
                  std::uint64_t lastVcn = 0xFFFF) {
    std::size_t runsAt = 0x40 + name.size() * 2;
    std::size_t len = (runsAt + runs.size() + 1 + 7) & ~std::size_t{7};
    Bytes a(len, 0);
    tav::PutLe32(a.data(), type);
    tav::PutLe32(a.data() + 4, static_cast<std::uint32_t>(len));
    a[8] = 1;
    a[9] = static_cast<std::uint8_t>(name.size());
    tav::PutLe16(a.data() + 0x0A, 0x40);
    for (size_t i = 0; i < name.size(); ++i) tav::PutLe16(&a[0x40 + 2 * i], name[i]);
    tav::PutLe16(a.data() + 0x0E, id);
    tav::PutLe64(a.data() + 0x18, lastVcn);
    tav::PutLe16(a.data() + 0x20, static_cast<std::uint16_t>(runsAt));
    if (!runs.empty()) std::memcpy(&a[runsAt], runs.data(), runs.size());
    return a;
}

// The value starts at 0x18 and is all zeros. The length rounds up to 8, so 48 bytes give 0x48 and
// 60 give 0x58.
Bytes Resident(std::uint32_t type, std::uint16_t id, std::uint32_t valueLength) {
    std::size_t len = (0x18 + valueLength + 7) & ~std::size_t{7};
    Bytes a(len, 0);
    tav::PutLe32(a.data(), type);
    tav::PutLe32(a.data() + 4, static_cast<std::uint32_t>(len));
    tav::PutLe16(a.data() + 0x0E, id);
    tav::PutLe32(a.data() + 0x10, valueLength);
    tav::PutLe16(a.data() + 0x14, 0x18);
    return a;
}

// Header 0x21 has a low nibble of one length byte and a high nibble of two offset bytes, so the
// first run is 0x18 clusters at 0x5634. Next, 0x11 carries offset byte 0xE0, which is -0x20
// relative to the previous LCN: 0x5634 - 0x20 = 0x5614, at VCN 0x18.
TEST(RunList, DecodesThePublishedExample) {
    Bytes a = NonResident(0x80, 1, {0x21, 0x18, 0x34, 0x56, 0x11, 0x20, 0xE0, 0x00});
    std::vector<tav::DataRun> runs;
    ASSERT_EQ(tav::DecodeRuns(a.data(), runs), 2u);
    EXPECT_EQ(runs[0].length, 0x18u);
    EXPECT_EQ(runs[0].lcn, 0x5634u);
    EXPECT_EQ(runs[0].vcn, 0u);
    EXPECT_EQ(runs[1].length, 0x20u);
    EXPECT_EQ(runs[1].lcn, 0x5614u);
    EXPECT_EQ(runs[1].vcn, 0x18u);
}

// The pair with header 0x01 has no offset bytes, and that is what marks the 32-cluster hole.
TEST(RunList, SparseRunsAndSignedOffsets) {
    // 16 clusters at 0x100, a hole of 32, 8 clusters at 0x100 - 0x10, then
    // offsets whose top byte is 0xFF (negative) and 0x7F (positive).
    Bytes pairs = {0x21, 0x10, 0x00, 0x01, 0x01, 0x20, 0x11, 0x08, 0xF0,
                   0x41, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x41, 0x01, 0x00, 0x00, 0x00, 0x7F, 0x00};
    Bytes a = NonResident(0x80, 1, pairs);
    std::vector<tav::DataRun> runs;
    bool malformed = true;
    ASSERT_EQ(tav::DecodeRuns(a.data(), runs, &malformed), 3u);  // the 0xFF offset goes below 0
    EXPECT_TRUE(malformed);
    EXPECT_TRUE(runs[1].sparse);
    EXPECT_EQ(runs[1].lcn, 0x100u);  // repeats the previous LCN
    EXPECT_EQ(runs[2].lcn, 0xF0u);
    // RunOffsetField takes a pointer to a pair's header byte and sign-extends the offset from its
    // top byte: 0xFF gives a negative value and 0x7F a positive one.
    EXPECT_EQ(tav::RunOffsetField(&pairs[9]), -0x1000000);
    EXPECT_EQ(tav::RunOffsetField(&pairs[15]), 0x7F000000);
    EXPECT_EQ(tav::RunOffsetField(&pairs[4]), 0);  // no offset bytes
    EXPECT_EQ(tav::RunLengthField(&pairs[4]), 0x20u);

    // MapVcn finds the run covering the VCN and returns its LCN and the clusters left in it. VCN 5
    // is in run 0: LCN 0x100 + 5, with 0x10 - 5 = 0x0B left. VCN 0x15 is in the hole 0x10..0x2F,
    // with 0x30 - 0x15 = 0x1B left.
    std::uint64_t lcn = 99, left = 0;
    ASSERT_TRUE(tav::MapVcn(a.data(), 0x05, &lcn, &left));
    EXPECT_EQ(lcn, 0x105u);
    EXPECT_EQ(left, 0x0Bu);
    ASSERT_TRUE(tav::MapVcn(a.data(), 0x15, &lcn, &left));
    EXPECT_EQ(lcn, 0u);  // inside the hole
    EXPECT_EQ(left, 0x1Bu);
    // The third run covers 0x30..0x37, so 0x37 maps to 0xF0 + 7 with one cluster left. 0x38 lies
    // past every decoded run, because the bad fourth pair yields none.
    ASSERT_TRUE(tav::MapVcn(a.data(), 0x37, &lcn, &left));
    EXPECT_EQ(lcn, 0xF7u);
    EXPECT_EQ(left, 1u);
    EXPECT_FALSE(tav::MapVcn(a.data(), 0x38, &lcn, &left));
}

// A length nibble of 9 is wider than eight bytes and marks the list malformed with no runs. A zero
// header ends the list, so the bytes after it (0x90, or a whole pair) are never read and do not
// mark it malformed.
TEST(RunList, PairsThatDoNotFitTheAttributeStop) {
    struct Case {
        Bytes pairs;
        std::size_t runs;
        bool malformed;
    } cases[] = {
        {{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 0, true},   // a 9-byte length field
        {{0x11, 0x04, 0x10, 0x00, 0x90}, 1, false},       // stops at the terminator
        {{0x00, 0x11, 0x04, 0x10}, 0, false},             // empty list
    };
    for (const Case& c : cases) {
        Bytes a = NonResident(0x80, 1, c.pairs);
        std::vector<tav::DataRun> runs;
        bool malformed = false;
        EXPECT_EQ(tav::DecodeRuns(a.data(), runs, &malformed), c.runs);
        EXPECT_EQ(malformed, c.malformed);
    }
    // A pair cut off by the attribute's end.
    Bytes a = NonResident(0x80, 1, {});
    a[tav::Le16(a.data() + 0x20)] = 0x88;  // wants 16 more bytes; the attribute has 8 at most
    std::vector<tav::DataRun> runs;
    bool malformed = false;
    // With no pairs, the runs start at 0x40 in a 0x48-byte attribute. The cut-off pair yields no
    // run and sets malformed.
    EXPECT_EQ(tav::DecodeRuns(a.data(), runs, &malformed), 0u);
    EXPECT_TRUE(malformed);
    // A resident attribute decodes to nothing.
    Bytes res = Resident(0x80, 2, 10);
    EXPECT_EQ(tav::DecodeRuns(res.data(), runs), 0u);
}

// The named $DATA "ads" (id 3) comes before the unnamed one (id 4), yet FindAttribute returns the
// unnamed one. A type that is not present gives nullptr.
TEST(Attributes, FindSkipsNamedStreamsAndCopyKeepsOrder) {
    Bytes r = RecordWith({Resident(0x10, 0, 48), NonResident(0x80, 3, {0x11, 1, 1}, u"ads"),
                          NonResident(0x80, 4, {0x11, 2, 2}), Resident(0x30, 5, 60)});
    const std::uint8_t* data = tav::FindAttribute(r.data(), 1024, 0x80);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(tav::AttributeId(data), 4);
    EXPECT_EQ(tav::FindAttribute(r.data(), 1024, 0x20), nullptr);
    std::vector<tav::AttributeCopy> all, nonResident;
    EXPECT_TRUE(tav::CopyAttributes(r.data(), 1024, all, false));
    // With the last argument true, only the two non-resident copies are kept, the named one
    // included, in record order.
    EXPECT_TRUE(tav::CopyAttributes(r.data(), 1024, nonResident, true));
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(nonResident.size(), 2u);
    EXPECT_EQ(tav::AttributeId(nonResident[0].data()), 3);
    EXPECT_EQ(tav::AttributeId(nonResident[1].data()), 4);
}

TEST(Attributes, MalformedChainsAreRefusedNotFollowed) {
    Bytes good = RecordWith({Resident(0x10, 0, 48), NonResident(0x80, 1, {0x11, 1, 1})});
    // The second attribute starts right after the 0x48-byte resident one, at 0x80, and its end
    // marker sits at second + 0x48.
    const std::size_t second = 0x38 + Resident(0x10, 0, 48).size();
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"zero length", [&](Bytes& r) { tav::PutLe32(&r[0x38 + 4], 0); }},
        {"length past the record", [&](Bytes& r) { tav::PutLe32(&r[0x38 + 4], 0x10000); }},
        {"no end marker", [&](Bytes& r) { tav::PutLe32(r.data() + 0x18, static_cast<std::uint32_t>(second + 16)); }},
        {"bytes in use past the record", [&](Bytes& r) {
             // 4096 bytes in use lie past the 1024-byte buffer given to CopyAttributes.
             tav::PutLe32(r.data() + 0x18, 4096);
             tav::PutLe32(&r[second + 0x48], 0x80);  // the end marker overwritten
         }},
        {"first attribute outside", [&](Bytes& r) { tav::PutLe16(r.data() + 0x14, 0x3FF); }},
        {"value past the attribute", [&](Bytes& r) { tav::PutLe32(&r[0x38 + 0x10], 500); }},
        {"name past the attribute", [&](Bytes& r) { r[second + 9] = 200; }},
        {"bad non-resident flag", [&](Bytes& r) { r[second + 8] = 7; }},
    };
    // Each case starts from a fresh copy. CopyAttributes must fail, and whatever it copied before
    // failing must stay within the record's 1024 bytes.
    for (const Case& c : cases) {
        Bytes r = good;
        c.damage(r);
        std::vector<tav::AttributeCopy> copies;
        EXPECT_FALSE(tav::CopyAttributes(r.data(), 1024, copies, false)) << c.name;
        for (const tav::AttributeCopy& a : copies) EXPECT_LE(a.size(), 1024u) << c.name;
    }
    std::vector<tav::AttributeCopy> copies;
    // The undamaged record still copies, so each refusal above comes from its damage.
    EXPECT_TRUE(tav::CopyAttributes(good.data(), 1024, copies, false));
}

}  // namespace

namespace {

TEST(RunEncoding, FieldsTakeTheFewestBytesThatKeepTheirSign) {
    struct Case {
        std::vector<tav::DataRun> runs;
        Bytes encoded;
    } cases[] = {
        {{{0x18, 0, 0x5634, false}, {0x20, 0x18, 0x5614, false}}, {0x21, 0x18, 0x34, 0x56, 0x11, 0x20, 0xE0, 0x00}},
        {{{0x80, 0, 0x10, false}}, {0x12, 0x80, 0x00, 0x10, 0x00}},          // length 0x80 needs a sign byte
        {{{1, 0, 0x80, false}}, {0x21, 0x01, 0x80, 0x00, 0x00}},             // so does offset 0x80
        {{{4, 0, 0x100, false}, {9, 4, 0, true}, {2, 13, 0x90, false}},      // a hole between: offset from 0x100
         {0x21, 0x04, 0x00, 0x01, 0x01, 0x09, 0x11, 0x02, 0x90, 0x00}},  // -0x70 in one byte
    };
    // Holes are compared by length and flag only, because the decoder gives a hole the previous
    // run's LCN, not the 0 given here.
    for (const Case& c : cases) {
        EXPECT_EQ(tav::EncodeRuns(c.runs), c.encoded);
        // And back through the decoder.
        Bytes a = NonResident(0x80, 1, c.encoded);
        std::vector<tav::DataRun> back;
        ASSERT_EQ(tav::DecodeRuns(a.data(), back), c.runs.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].length, c.runs[i].length);
            EXPECT_EQ(back[i].sparse, c.runs[i].sparse);
            if (!c.runs[i].sparse) {
                EXPECT_EQ(back[i].lcn, c.runs[i].lcn);
            }
        }
    }
}

// AppendRun(runs, lcn, length, sparse) takes each VCN from the lengths before it. 100 + 10 = 110
// continues the first run, giving 15 clusters. The two holes make one hole of 8 at VCN 15, LCN 200
// starts at 15 + 8 = 23, and a zero length adds nothing.
TEST(RunEncoding, AppendMergesRunsThatContinueOnDisk) {
    std::vector<tav::DataRun> runs;
    tav::AppendRun(runs, 100, 10, false);
    tav::AppendRun(runs, 110, 5, false);  // continues: merged
    tav::AppendRun(runs, 0, 4, true);
    tav::AppendRun(runs, 0, 4, true);     // holes merge too
    tav::AppendRun(runs, 200, 3, false);
    tav::AppendRun(runs, 300, 0, false);  // nothing
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].length, 15u);
    EXPECT_EQ(runs[1].length, 8u);
    EXPECT_EQ(runs[1].vcn, 15u);
    EXPECT_EQ(runs[2].vcn, 23u);
    EXPECT_EQ(runs[2].lcn, 200u);
}

TEST(RecordEdit, RunListsGrowAndShrinkInPlaceAndNeverOverflow) {
    // Only ids 0, 3 and 5 exist; id 3 is the non-resident $DATA with one run.
    Bytes r = RecordWith({Resident(0x10, 0, 48), NonResident(0x80, 3, {0x11, 0x04, 0x10, 0x00}), Resident(0x30, 5, 60)});
    // The allocated size at 0x1C, which RecordWith leaves zero, is set to the full 1024 here.
    tav::PutLe32(r.data() + 0x1C, 1024);
    const std::uint32_t inUse = tav::Le32(r.data() + 0x18);

    std::vector<tav::DataRun> runs;
    // Runs 300 clusters apart never continue each other, so all 20 stay separate. Each pair needs
    // two offset bytes, since 300 = 0x12C.
    for (std::uint64_t i = 0; i < 20; ++i) tav::AppendRun(runs, 1000 + i * 300, 7, false);
    ASSERT_EQ(tav::SetAttributeRuns(r.data(), 1024, 3, runs), tav::EditResult::kOk);
    const std::uint8_t* data = tav::FindAttribute(r.data(), 1024, 0x80);
    std::vector<tav::DataRun> back;
    EXPECT_EQ(tav::DecodeRuns(data, back), 20u);
    EXPECT_EQ(back[19].lcn, 1000u + 19 * 300);
    EXPECT_GT(tav::Le32(r.data() + 0x18), inUse);
    std::vector<tav::AttributeCopy> copies;
    ASSERT_TRUE(tav::CopyAttributes(r.data(), 1024, copies, false));  // the attribute behind moved whole
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(tav::AttributeId(copies[2].data()), 5);

    // Far too many runs: refused, the record left exactly as it was.
    std::vector<tav::DataRun> many;
    // 70000 = 0x11170 needs three offset bytes, so 200 pairs take about 1000 bytes, more than the
    // record has room for after its header and other attributes.
    for (std::uint64_t i = 0; i < 200; ++i) tav::AppendRun(many, 100000 + i * 70000, 1, false);
    const Bytes before = r;
    EXPECT_EQ(tav::SetAttributeRuns(r.data(), 1024, 3, many), tav::EditResult::kNoRoom);
    EXPECT_EQ(r, before);

    // Back to one run: the record shrinks and its tail is cleared.
    ASSERT_EQ(tav::SetAttributeRuns(r.data(), 1024, 3, {{4, 0, 0x10, false}}), tav::EditResult::kOk);
    EXPECT_EQ(tav::Le32(r.data() + 0x18), inUse);
    for (std::size_t i = inUse; i < 1024; ++i) ASSERT_EQ(r[i], 0) << i;

    // Id 0 names the resident attribute of type 0x10, and id 9 matches no attribute.
    EXPECT_EQ(tav::SetAttributeRuns(r.data(), 1024, 0, runs), tav::EditResult::kResident);
    EXPECT_EQ(tav::SetAttributeRuns(r.data(), 1024, 9, runs), tav::EditResult::kNotFound);
}

}  // namespace
