// The image of a whole disk, judged from its framing: real containers made
// by the block encoder (a head holding a GPT, a volume section, a raw
// section, the index and the trailer), taken whole; the same with one lie
// each, refused with the reason; a head whose table sgdisk made, read back
// by sfdisk once written out; one partition opened as IMAGE:N.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "device/disk_layout.h"
#include "engine/block_encoder.h"
#include "engine/disk_image.h"
#include "engine/image_blocks.h"
#include "engine/image_format.h"
#include "engine/image_reader.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/image_parts.h"
#include "support/system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kDiskSectors = 8192;  // 4 MiB
constexpr std::uint64_t kPartSectors = 128;   // 64 KiB

// GPT type GUIDs as stored: basic data, Microsoft reserved.
constexpr tav::Guid kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                  0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr tav::Guid kReserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// Fills the unique GUID with 0x40+number, so each partition's GUID differs and can be matched back
// by index.
tav::DiskPartition GptPartition(int number, std::uint64_t first, std::uint64_t sectors, const tav::Guid& type) {
    tav::DiskPartition p;
    p.number = number;
    p.firstSector = first;
    p.sectors = sectors;
    p.typeGuid = type;
    p.uniqueGuid.fill(static_cast<std::uint8_t>(0x40 + number));
    return p;
}

// NTFS at 1, FAT at 2, Microsoft reserved at 3, in the table's order.
tav::DiskLayout GptLayout() {
    tav::DiskLayout l;
    l.style = tav::TableStyle::kGpt;
    l.diskSectors = kDiskSectors;
    l.diskGuid.fill(0x5A);
    // In sectors the partitions lie at 2048-2175, 2176-2303 and 2304-2367. Partition 2 therefore
    // starts at byte 2176*512 = 1114112, the number that one refusal message names.
    l.partitions = {GptPartition(1, 2048, kPartSectors, kBasicData),
                    GptPartition(2, 2048 + kPartSectors, kPartSectors, kBasicData),
                    GptPartition(3, 2048 + 2 * kPartSectors, 64, kReserved)};
    return l;
}

// firstByte and bytes come from sector numbers times 512. usedBytes is half and minBytes three
// quarters of the partition, so both stay within it until a case pushes them past.
tav::DiskImagePartition Entry(const tav::DiskPartition& p, tav::SectionCarry carry, std::uint8_t kind,
                              const std::string& fs, const std::string& label) {
    tav::DiskImagePartition e;
    e.number = p.number;
    e.firstByte = p.firstSector * 512;
    e.bytes = p.Bytes();
    e.carry = carry;
    e.kind = kind;
    e.usedBytes = p.Bytes() / 2;
    e.minBytes = p.Bytes() * 3 / 4;
    e.fileSystem = fs;
    e.label = label;
    return e;
}

// A failed render is reported as a test failure, but whatever writes were produced are still
// returned.
std::vector<tav::SectorWrite> Render(const tav::DiskLayout& l) {
    std::vector<tav::SectorWrite> writes;
    std::string why;
    EXPECT_TRUE(tav::RenderDiskLayout(l, &writes, &why)) << why;
    return writes;
}

// Partition 1 is carried as a volume, 2 as raw sectors and 3 as zeros, so a sound image has
// sections for partitions 1 and 2 only.
tav::DiskImageHead GoodHead() {
    const tav::DiskLayout l = GptLayout();
    tav::DiskImageHead h;
    h.diskBytes = kDiskSectors * 512;
    h.areas = tav::DiskHeadAreas(Render(l));
    // The label "Système" holds a non-ASCII character, so the label must keep its UTF-8 bytes
    // through the head.
    h.partitions = {Entry(l.partitions[0], tav::SectionCarry::kVolume, 0, "NTFS", "Système"),
                    Entry(l.partitions[1], tav::SectionCarry::kSectors, 2, "FAT16", "EFI"),
                    Entry(l.partitions[2], tav::SectionCarry::kZeros, 3, "", "")};
    return h;
}

// An MBR disk whose table is the MBR alone, slots as given (first sector,
// sectors), type 7; an entry for each slot, carried as sectors.
Bytes MbrHead(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& slots) {
    tav::DiskImageHead h;
    h.diskBytes = kDiskSectors * 512;
    tav::SectorWrite mbr{0, Bytes(512, 0)};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Slot i is the 16-byte MBR entry at 0x1BE+16*i; the type goes at +4 and the little-endian
        // first sector and sector count at +8 and +12.
        std::uint8_t* e = mbr.bytes.data() + 0x1BE + 16 * i;
        e[4] = 0x07;
        tav::PutLe32(e + 8, slots[i].first);
        tav::PutLe32(e + 12, slots[i].second);
        tav::DiskImagePartition p;
        p.number = static_cast<int>(i + 1);
        p.firstByte = std::uint64_t{slots[i].first} * 512;
        p.bytes = std::uint64_t{slots[i].second} * 512;
        h.partitions.push_back(p);
    }
    // Without the 0x55AA signature at bytes 510 and 511, the area would hold no table at all.
    mbr.bytes[510] = 0x55;
    mbr.bytes[511] = 0xAA;
    h.areas = {mbr};
    return tav::EncodeDiskHead(h);
}

// A version-2 container of `clear`, as the block encoder writes it.
Bytes Container(std::uint32_t flags, const Bytes& clear) {
    tav::ContainerHeader h;
    h.flags = flags;
    // Only a raw container is told how many bytes it places, and Finish gets the same count; other
    // kinds pass 0.
    if (flags == tav::kImageFlagRaw) h.dataToPlace = clear.size();
    Bytes out;
    // The sink appends each encoded piece to `out` and always reports success.
    tav::BlockEncoder encoder(1, h, [&](const void* data, std::uint32_t length) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + length);
        return true;
    });
    EXPECT_TRUE(encoder.Put(clear.data(), static_cast<std::uint32_t>(clear.size())));
    EXPECT_TRUE(encoder.Finish(0, flags == tav::kImageFlagRaw ? clear.size() : 0));
    return out;
}

// The hash a container's end record carries.
std::array<std::uint8_t, 16> EndHash(const Bytes& container) {
    std::uint64_t end = 0;
    // The trailer at the file's end gives the offset of the end record; the 16-byte hash sits 40
    // bytes into that record. Build copies these hashes into the index, and the judge compares
    // them.
    EXPECT_TRUE(tav::DecodeTrailer(container.data() + container.size() - tav::kTrailerBytes, &end));
    std::array<std::uint8_t, 16> hash{};
    std::memcpy(hash.data(), container.data() + end + 40, 16);
    return hash;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // Byte i is seed+7i+i/512, cut to 8 bits, so block k begins with seed+k (7*512 is a multiple
    // of 256). A read that is shifted by a block therefore differs from the pattern.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

// A volume section's clear bytes: an image header and some bytes. The
// framing judge does not read further.
Bytes VolumeClear() {
    // Only the header's cluster size is set; 3000 pattern bytes follow it.
    tav::BackupImageHeader h;
    h.bytesPerCluster = 4096;
    const auto header = tav::EncodeImageHeader(h);
    Bytes b(header.begin(), header.end());
    const Bytes rest = Pattern(3000, 9);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

struct SectionPlan {
    int number;
    std::uint32_t flags;
    Bytes clear;
    // Zero bytes added before the section's container, before its offset is recorded.
    std::size_t gapBefore = 0;  // stray bytes before it
};

// What a disk image is made of, with room for one lie.
struct Plan {
    // The head is GoodHead's encoding, so a sound plan agrees with its own table.
    Bytes head = tav::EncodeDiskHead(GoodHead());
    std::uint32_t headFlags = tav::kImageFlagDiskHead;
    std::vector<SectionPlan> sections = {{1, 0, VolumeClear()},
                                         {2, tav::kImageFlagRaw, Pattern(kPartSectors * 512, 3)}};
    // Each hook acts at its own stage: editIndex on the index before encoding, editIndexBytes on
    // the encoded bytes before they are wrapped, and editFile on the finished file.
    std::function<void(tav::DiskImageIndex&)> editIndex;
    std::function<void(Bytes&)> editIndexBytes;
    std::function<void(Bytes&)> editFile;  // the whole file, trailer written
};

// Lays out the head container, each section's container (after any gap), the index container, and
// last the trailer that points to the index. The index gets the head's length and hash, and each
// section's number, offset, length and hash.
Bytes Build(const Plan& plan) {
    Bytes file = Container(plan.headFlags, plan.head);
    tav::DiskImageIndex index;
    // The head container's length is also where the first section starts, which the soundness test
    // checks.
    index.headBytes = file.size();
    index.headHash = EndHash(file);
    for (const SectionPlan& s : plan.sections) {
        // The gap goes in before the offset is taken, so the index points past it and the section
        // no longer starts where the one before it ended.
        file.insert(file.end(), s.gapBefore, 0);
        const Bytes c = Container(s.flags, s.clear);
        index.sections.push_back({s.number, file.size(), c.size(), EndHash(c)});
        file.insert(file.end(), c.begin(), c.end());
    }
    if (plan.editIndex) plan.editIndex(index);
    Bytes indexBytes = tav::EncodeDiskIndex(index);
    if (plan.editIndexBytes) plan.editIndexBytes(indexBytes);
    const Bytes indexContainer = Container(tav::kImageFlagDiskIndex, indexBytes);
    const std::uint64_t indexAt = file.size();
    file.insert(file.end(), indexContainer.begin(), indexContainer.end());
    // The trailer gives the index container's offset and length, so the judge can find the index
    // from the end of the file.
    const auto trailer = tav::EncodeDiskTrailer(indexAt, indexContainer.size());
    file.insert(file.end(), trailer.begin(), trailer.end());
    if (plan.editFile) plan.editFile(file);
    return file;
}

void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// The judgement of the disk image in the file at `path`.
tav::DiskImage JudgeFile(const std::string& path) {
    // The handle is closed before returning; the judgement is kept by value.
    const tav::platform::Handle f = tav::platform::OpenFileForReading(path);
    EXPECT_NE(f, tav::platform::kInvalidHandle);
    tav::DiskImage image = tav::JudgeDiskImage(f);
    tav::platform::CloseFile(f);
    return image;
}

// The descriptors this process holds open.
std::size_t OpenDescriptors() {
    // Counts every entry in /proc/self/fd, including "." and ".." and the directory's own
    // descriptor. Only before and after counts are compared, so these constant extras cancel.
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// Where entry `i` of a head's clear bytes starts.
std::size_t EntryAt(const Bytes& head, std::size_t i) {
    // Entries fill the end of the head, and their count is the field at offset 28. With 3 entries,
    // entry 0 starts at size-3*kDiskEntryBytes and entry i starts i entries later.
    return head.size() - tav::Le32(head.data() + 28) * std::size_t{tav::kDiskEntryBytes} + i * tav::kDiskEntryBytes;
}

class DiskImageFormatTest : public ::testing::Test {
protected:
    tavtest::TempDir dir;
};

// A disk image as a backup lays it: taken whole, its head giving the table
// and the entries as written, a section for each partition carried.
TEST_F(DiskImageFormatTest, SoundImageIsTakenWhole) {
    const std::string path = dir / "disk.tvb";
    Save(path, Build(Plan{}));
    const tav::DiskImage image = JudgeFile(path);
    ASSERT_TRUE(image.ok) << image.problem;
    // The judgement covers the whole file, trailer included.
    EXPECT_EQ(image.imageBytes, tavtest::ReadFile(path).size());

    const tav::DiskImageHead expected = GoodHead();
    const tav::DiskLayout layout = GptLayout();
    EXPECT_EQ(image.head.diskBytes, kDiskSectors * 512);
    EXPECT_EQ(image.head.layout.style, tav::TableStyle::kGpt);
    EXPECT_EQ(image.head.layout.diskGuid, layout.diskGuid);
    ASSERT_EQ(image.head.layout.partitions.size(), 3u);
    ASSERT_EQ(image.head.partitions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const tav::DiskImagePartition& got = image.head.partitions[i];
        const tav::DiskImagePartition& want = expected.partitions[i];
        EXPECT_EQ(got.number, want.number);
        EXPECT_EQ(got.firstByte, want.firstByte);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.carry, want.carry);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.usedBytes, want.usedBytes);
        EXPECT_EQ(got.minBytes, want.minBytes);
        EXPECT_EQ(got.fileSystem, want.fileSystem);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(image.head.layout.partitions[i].uniqueGuid, layout.partitions[i].uniqueGuid);
    }
    // Both GPT copies, the protective MBR: the first 34 sectors and the last 33.
    ASSERT_EQ(image.head.areas.size(), 2u);
    EXPECT_EQ(image.head.areas[0].lba, 0u);
    EXPECT_EQ(image.head.areas[0].bytes.size(), 34u * 512);
    // The second area begins 33 sectors before the disk's end: 8192-33 = 8159.
    EXPECT_EQ(image.head.areas[1].lba, kDiskSectors - 33);

    ASSERT_EQ(image.index.sections.size(), 2u);
    const tav::DiskImageSection* one = image.SectionOf(1);
    const tav::DiskImageSection* two = image.SectionOf(2);
    ASSERT_TRUE(one && two);
    // Sections follow the head and each other with no bytes between them.
    EXPECT_EQ(one->at, image.index.headBytes);
    EXPECT_EQ(two->at, one->at + one->bytes);
    // A partition carried as zeros has no section.
    EXPECT_EQ(image.SectionOf(3), nullptr);  // carried as zeros

    const tav::platform::Handle f = tav::platform::OpenFileForReading(path);
    EXPECT_TRUE(tav::IsDiskImage(f));
    tav::platform::CloseFile(f);
    // A raw image of a volume is no disk image.
    Save(dir / "raw.tvb", Container(tav::kImageFlagRaw, Pattern(70000, 1)));
    const tav::platform::Handle raw = tav::platform::OpenFileForReading(dir / "raw.tvb");
    // A raw volume image has none of the disk framing, so neither the quick check nor the full
    // judgement accepts it.
    EXPECT_FALSE(tav::IsDiskImage(raw));
    EXPECT_FALSE(tav::JudgeDiskImage(raw).ok);
    tav::platform::CloseFile(raw);
}

// Each lie in a disk image's framing is refused, naming what is wrong.
TEST_F(DiskImageFormatTest, EveryLieIsRefused) {
    struct Case {
        const char* name;
        std::function<void(Plan&)> edit;
        const char* problem;  // a part of the reason given
    };
    // Changes a GoodHead and encodes it again, so counts and lengths stay consistent. headBytes
    // instead edits the encoded bytes, so only the poked field disagrees.
    auto head = [](std::function<void(tav::DiskImageHead&)> change) {
        return [change](Plan& p) {
            tav::DiskImageHead h = GoodHead();
            change(h);
            p.head = tav::EncodeDiskHead(h);
        };
    };
    auto headBytes = [](std::function<void(Bytes&)> change) { return [change](Plan& p) { change(p.head); }; };
    const std::vector<Case> cases = {
        // The table the areas hold.
        {"partitions overlap", [](Plan& p) { p.head = MbrHead({{2048, 1000}, {3000, 500}}); },
         "partitions 1 and 2 overlap"},
        {"a partition outside the disk", [](Plan& p) { p.head = MbrHead({{2048, kDiskSectors}}); },
         "partition 1 lies outside the disk"},
        {"no table in the areas", headBytes([](Bytes& b) { b[64 + 16 + 510] = 0; }), "no partition table"},
        {"a GPT called an MBR", headBytes([](Bytes& b) { tav::PutLe32(b.data() + 12, 1); }),
         "where its head says otherwise"},
        // The areas.
        {"an area outside the disk", head([](tav::DiskImageHead& h) { h.diskBytes -= 512; }),
         "table area 2 lies outside the disk"},
        {"areas out of order", head([](tav::DiskImageHead& h) { std::swap(h.areas[0], h.areas[1]); }),
         "table area 2 does not lie after the one before it"},
        {"an area not whole sectors", headBytes([](Bytes& b) { tav::PutLe64(b.data() + 64, 100); }),
         "table area 1 is not whole sectors"},
        {"an area inside a partition",
         head([](tav::DiskImageHead& h) {
             std::vector<tav::SectorWrite> writes = Render(GptLayout());
             // Sector 2050 lies inside partition 1's sectors 2048-2175.
             writes.push_back({2050, Bytes(512, 0)});
             h.areas = tav::DiskHeadAreas(writes);
         }),
         "overlaps partition 1"},
        // The counts.
        {"P one too many", headBytes([](Bytes& b) { tav::PutLe32(b.data() + 28, 4); }), "where its counts make"},
        {"A one too many", headBytes([](Bytes& b) { tav::PutLe32(b.data() + 24, 3); }), "where its counts make"},
        {"A above the most", headBytes([](Bytes& b) { tav::PutLe32(b.data() + 24, tav::kDiskMaxAreas + 1); }),
         "table areas (1 to"},
        {"P above the most", headBytes([](Bytes& b) { tav::PutLe32(b.data() + 28, 0xFFFFFFFF); }),
         "partitions (at most"},
        // The head's length still adds up in these two: table bytes and
        // entries lie together.
        {"area bytes too many",
         headBytes([](Bytes& b) {
             // The table bytes field grows by 128 while the entry count drops from 3 to 2, one
             // entry's 128 bytes, so only the split between areas and entries is wrong.
             tav::PutLe64(b.data() + 32, tav::Le64(b.data() + 32) + 128);
             tav::PutLe32(b.data() + 28, 2);
         }),
         "bytes where its head says"},
        {"area bytes too few",
         headBytes([](Bytes& b) {
             // 512 fewer table bytes and 7 entries instead of 3 (4*128 = 512) keep the total
             // length; the second area then runs past the table bytes.
             tav::PutLe64(b.data() + 32, tav::Le64(b.data() + 32) - 512);
             tav::PutLe32(b.data() + 28, 7);
         }),
         "table area 2 is longer than the head's table bytes leave"},
        {"an entry too many, the length agreeing",
         head([](tav::DiskImageHead& h) { h.partitions.push_back(h.partitions.back()); }),
         "the disk image's table has 3 partitions where its head has 4 entries"},
        // The entries.
        {"an entry naming another partition's range",
         head([](tav::DiskImageHead& h) {
             // Entry 1 keeps number 1 but takes partition 2's range, which starts at byte 1114112.
             h.partitions[0].firstByte = h.partitions[1].firstByte;
             h.partitions[0].bytes = h.partitions[1].bytes;
         }),
         "entry 1 gives partition 1 as bytes 1114112 on"},
        {"an entry naming another partition",
         head([](tav::DiskImageHead& h) { h.partitions[1].number = 3; }), "entry 2 names partition 3"},
        {"FAT carried as a volume",
         head([](tav::DiskImageHead& h) { h.partitions[1].carry = tav::SectionCarry::kVolume; }), "which is not NTFS"},
        {"more used than there is",
         head([](tav::DiskImageHead& h) { h.partitions[0].usedBytes = h.partitions[0].bytes + 1; }),
         "more used or needed bytes"},
        {"an unknown carry", headBytes([](Bytes& b) { b[EntryAt(b, 2) + 4] = 4; }), "in a way this program does not know"},
        {"a label that is no UTF-8", headBytes([](Bytes& b) { b[EntryAt(b, 1) + 56] = 0xFF; }), "label"},
        {"bytes after a label's end",
         headBytes([](Bytes& b) { b[EntryAt(b, 1) + 56 + 63] = 'x'; }), "label"},
        // The containers and the index.
        {"the head is no disk head", [](Plan& p) { p.headFlags = 0; }, "does not start with its head"},
        {"the head's hash differs", [](Plan& p) { p.editIndex = [](tav::DiskImageIndex& i) { i.headHash[3] ^= 1; }; },
         "head is not the one its index names"},
        {"a section's hash differs",
         [](Plan& p) { p.editIndex = [](tav::DiskImageIndex& i) { i.sections[1].endHash[0] ^= 1; }; },
         "the section of partition 2 is not the one the disk image's index names"},
        {"sections out of order", [](Plan& p) { std::swap(p.sections[0], p.sections[1]); },
         "carries partition 2 where the head's order calls for partition 1"},
        {"a gap between sections", [](Plan& p) { p.sections[1].gapBefore = 512; },
         "section 2 starts at image byte"},
        {"a raw section of the wrong size",
         [](Plan& p) { p.sections[1].clear.resize(p.sections[1].clear.size() - 512); },
         "a raw image of 65024 bytes where the partition is 65536"},
        {"a volume carried as a raw image", [](Plan& p) { p.sections[0].flags = tav::kImageFlagRaw; },
         "the section of partition 1 is not a volume image"},
        {"a section missing", [](Plan& p) { p.sections.pop_back(); }, "no section for partition 2"},
        {"a section for a partition carried as zeros",
         [](Plan& p) { p.sections.push_back({3, tav::kImageFlagRaw, Bytes(64 * 512, 0)}); },
         "holds a section for partition 3"},
        {"S one too many",
         [](Plan& p) { p.editIndexBytes = [](Bytes& b) { tav::PutLe32(b.data() + 8, 3); }; }, "where its count makes"},
        {"S one too few, the index cut to it",
         [](Plan& p) {
             // The count and the index's length are cut together so they agree; the second section
             // then lies where the index expects nothing.
             p.editIndexBytes = [](Bytes& b) {
                 tav::PutLe32(b.data() + 8, 1);
                 b.resize(b.size() - tav::kDiskIndexEntryBytes);
             };
         },
         "starts at image byte"},
        {"a section shorter than a container",
         [](Plan& p) { p.editIndex = [](tav::DiskImageIndex& i) { i.sections[1].bytes = 100; }; },
         "shorter than any container"},
        // The trailer.
        {"the trailer's checksum", [](Plan& p) { p.editFile = [](Bytes& f) { f[f.size() - 30] ^= 1; }; },
         "trailer is missing or damaged"},
        {"the index not ending at the trailer",
         [](Plan& p) { p.editFile = [](Bytes& f) { f.insert(f.end() - tav::kDiskTrailerBytes, 8, 0); }; },
         "does not end where its trailer starts"},
        {"the image cut short", [](Plan& p) { p.editFile = [](Bytes& f) { f.resize(f.size() - 1); }; },
         "trailer is missing or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a sound plan and makes exactly one edit, so the refusal can only
        // come from that edit.
        Plan plan;
        c.edit(plan);
        const std::string path = dir / "lie.tvb";
        Save(path, Build(plan));
        const tav::DiskImage image = JudgeFile(path);
        EXPECT_FALSE(image.ok);
        EXPECT_NE(image.problem.find(c.problem), std::string::npos) << image.problem;
    }
}

// A head encodes to the bytes it was decoded from; a label too long is cut
// before a character, and what is cut so reads back.
TEST_F(DiskImageFormatTest, HeadAndIndexRoundTrip) {
    tav::DiskImageHead h = GoodHead();
    h.partitions[0].label = std::string(63, 'a') + "é";  // 65 bytes: é would be cut in two
    // The file system name is cut to 16 bytes.
    h.partitions[0].fileSystem = "NTFS-and-far-too-long";
    const Bytes bytes = tav::EncodeDiskHead(h);
    tav::DiskImageHead decoded;
    std::string problem;
    ASSERT_TRUE(tav::DecodeDiskHead(bytes.data(), bytes.size(), &decoded, &problem)) << problem;
    EXPECT_EQ(decoded.partitions[0].label, std::string(63, 'a'));
    EXPECT_EQ(decoded.partitions[0].fileSystem, "NTFS-and-far-too");
    // Encoding the decoded head gives the same bytes, so any cutting happens when encoding and a
    // decoded head is already within the limits.
    EXPECT_EQ(tav::EncodeDiskHead(decoded), bytes);

    tav::DiskImageIndex index;
    index.headBytes = 4096;
    index.headHash.fill(7);
    index.sections = {{1, 4096, 1000, {}}, {5, 5096, 200, {}}};
    index.sections[1].endHash.fill(9);
    const Bytes indexBytes = tav::EncodeDiskIndex(index);
    // A 64-byte fixed part, then 48 bytes per section.
    ASSERT_EQ(indexBytes.size(), 64u + 2 * 48);
    tav::DiskImageIndex back;
    ASSERT_TRUE(tav::DecodeDiskIndex(indexBytes.data(), indexBytes.size(), &back, &problem)) << problem;
    EXPECT_EQ(back.headBytes, 4096u);
    EXPECT_EQ(back.headHash, index.headHash);
    ASSERT_EQ(back.sections.size(), 2u);
    EXPECT_EQ(back.sections[1].number, 5);
    EXPECT_EQ(back.sections[1].endHash, index.sections[1].endHash);
    EXPECT_EQ(tav::EncodeDiskIndex(back), indexBytes);

    const auto trailer = tav::EncodeDiskTrailer(123456, 789);
    std::uint64_t at = 0, length = 0;
    ASSERT_TRUE(tav::DecodeDiskTrailer(trailer.data(), &at, &length));
    EXPECT_EQ(at, 123456u);
    EXPECT_EQ(length, 789u);
}

// A head whose table sgdisk made (its sectors as they stand on that disk)
// is taken; its areas written onto an empty disk are read by sfdisk as the
// same partitions.
TEST_F(DiskImageFormatTest, TableOfSgdiskSurvivesTheHead) {
    // 16384 sectors make 8 MiB.
    const std::uint64_t sectors = 16384;
    const std::string source = dir / "source.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", std::to_string(sectors * 512), source}), 0);
    std::string out;
    ASSERT_EQ(tavtest::RunMerged({"sgdisk", "-n", "1:2048:+2M", "-t", "1:EF00", "-n", "2:0:+1M", "-t", "2:0C01", "-n",
                                  "3:0:0", "-t", "3:0700", source},
                                 &out),
              0)
        << out;
    const std::string disk = tavtest::ReadFile(source);
    // Bounds are checked in sectors, so a read past the disk fails instead of copying from outside
    // the string.
    auto read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* to) {
        if (lba + count > sectors) return false;
        std::memcpy(to, disk.data() + lba * 512, count * 512ull);
        return true;
    };
    tav::DiskLayout layout;
    std::string why;
    ASSERT_TRUE(tav::ReadDiskLayout(read, sectors, &layout, &why)) << why;
    // The table's sectors, read where a table of this layout lies.
    std::vector<tav::SectorWrite> places = Render(layout);
    // Render gives only where a table of this layout lies and how long it is; the bytes are
    // replaced by sgdisk's own sectors from the same places.
    for (tav::SectorWrite& w : places)
        w.bytes.assign(disk.begin() + w.lba * 512, disk.begin() + w.lba * 512 + w.bytes.size());
    tav::DiskImageHead head;
    head.diskBytes = sectors * 512;
    head.areas = tav::DiskHeadAreas(places);
    for (const tav::DiskPartition& p : layout.partitions)
        head.partitions.push_back(Entry(p, tav::SectionCarry::kSectors, 4, "", ""));
    const Bytes bytes = tav::EncodeDiskHead(head);
    tav::DiskImageHead decoded;
    ASSERT_TRUE(tav::DecodeDiskHead(bytes.data(), bytes.size(), &decoded, &why)) << why;

    const std::string copy = dir / "copy.img";
    // A blank disk of the same size receives only the areas, so whatever sfdisk finds there comes
    // from the head alone.
    ASSERT_EQ(tavtest::Run({"truncate", "-s", std::to_string(sectors * 512), copy}), 0);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        for (const tav::SectorWrite& a : decoded.areas) {
            f.seekp(static_cast<std::streamoff>(a.lba * 512));
            f.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
        }
        ASSERT_TRUE(f.good());
    }
    std::string json;
    ASSERT_EQ(tavtest::Run({"sfdisk", "--json", copy}, &json), 0);
    const nlohmann::json table = nlohmann::json::parse(json)["partitiontable"];
    EXPECT_EQ(table["label"], "gpt");
    ASSERT_EQ(table["partitions"].size(), decoded.partitions.size());
    for (std::size_t i = 0; i < decoded.partitions.size(); ++i) {
        const nlohmann::json& p = table["partitions"][i];
        const std::string node = p["node"];
        // sfdisk names each partition node as the disk's path followed by its number, so the text
        // after the path is the number.
        EXPECT_EQ(std::stoi(node.substr(copy.size())), decoded.partitions[i].number);
        EXPECT_EQ(p["start"].get<std::uint64_t>() * 512, decoded.partitions[i].firstByte);
        EXPECT_EQ(p["size"].get<std::uint64_t>() * 512, decoded.partitions[i].bytes);
    }
    // The first 34 sectors, the protective MBR and primary GPT, come back byte for byte.
    EXPECT_EQ(tavtest::ReadFile(copy).substr(0, 34 * 512), disk.substr(0, 34 * 512));
}

// IMAGE:N opens partition N's section as an image of its own, from one
// file or from parts, and closing it closes everything it opened; a
// partition without a section, one the disk lacks, and a volume image
// asked for a partition are refused, saying so.
TEST_F(DiskImageFormatTest, OnePartitionOpensAsItsOwnImage) {
    const Bytes whole = Build(Plan{});
    const std::string single = dir / "x.tvb";
    Save(single, whole);
    // The same image in parts of 40000 bytes, beside it.
    const std::string split = dir / "split.tvb";
    // Parts of 40000 bytes are numbered from 1; the last holds whatever remains.
    for (std::size_t at = 0, part = 1; at < whole.size(); at += 40000, ++part)
        Save(tav::platform::ImagePartPath(split, static_cast<std::uint32_t>(part)),
             Bytes(whole.begin() + at, whole.begin() + std::min<std::size_t>(at + 40000, whole.size())));

    const Bytes raw = Pattern(kPartSectors * 512, 3);
    const Bytes volume = VolumeClear();
    // Taken before any opening, so the later checks show that every handle was closed, the parts'
    // ones included.
    const std::size_t before = OpenDescriptors();
    for (const std::string& image : {single, split}) {
        SCOPED_TRACE(image);
        for (const auto& [number, clear, flags] :
             {std::tuple{2, &raw, tav::kImageFlagRaw}, std::tuple{1, &volume, 0u}}) {
            std::string problem;
            // The partition number is added to the path after a colon.
            const tav::platform::Handle h = tav::OpenImagePath(image + ":" + std::to_string(number), &problem);
            ASSERT_NE(h, tav::platform::kInvalidHandle) << problem;
            tav::ImageFileReader reader(h);
            ASSERT_TRUE(reader.Open()) << reader.Problem();
            EXPECT_EQ(reader.Container().flags, flags);
            ASSERT_EQ(reader.ClearBytes(), clear->size());
            Bytes got(clear->size());
            ASSERT_TRUE(reader.Read(got.data(), static_cast<std::uint32_t>(got.size()), 0)) << reader.Problem();
            EXPECT_EQ(got, *clear);
            tav::platform::CloseFile(h);
        }
        // Named without a partition, the disk image opens as itself.
        std::string problem;
        const tav::platform::Handle h = tav::OpenImagePath(image, &problem);
        ASSERT_NE(h, tav::platform::kInvalidHandle) << problem;
        EXPECT_TRUE(tav::IsDiskImage(h));
        tav::platform::CloseFile(h);
    }
    EXPECT_EQ(OpenDescriptors(), before);

    Save(dir / "volume.tvb", Container(0, VolumeClear()));
    // An empty expected problem only asks that the path be refused; any reason passes.
    const struct {
        std::string path;
        const char* problem;
    } refused[] = {
        {single + ":3", "partition 3 of the disk image is not in it as a section (it is carried as zeros)"},
        {single + ":7", "the disk has no partition 7"},
        {dir / "volume.tvb:1", "is not the image of a whole disk"},
        {single + ":02", ""},  // no such file: a partition is named without leading zeros
        {single + ":0", ""},
        {single + ":257", ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        std::string problem;
        EXPECT_EQ(tav::OpenImagePath(r.path, &problem), tav::platform::kInvalidHandle);
        EXPECT_NE(problem.find(r.problem), std::string::npos) << problem;
    }
    EXPECT_EQ(OpenDescriptors(), before);

    // A file whose very name ends in ":2" is that file.
    Save(dir / "named.tvb:2", Container(tav::kImageFlagRaw, raw));
    std::string problem;
    const tav::platform::Handle h = tav::OpenImagePath(dir / "named.tvb:2", &problem);
    ASSERT_NE(h, tav::platform::kInvalidHandle) << problem;
    std::uint64_t size = 0;
    EXPECT_TRUE(tav::platform::FileSize(h, &size));
    EXPECT_EQ(size, tavtest::ReadFile(dir / "named.tvb:2").size());
    tav::platform::CloseFile(h);
}

}  // namespace
