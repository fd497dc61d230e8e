/*
 * Reads an MBR or GPT partition table into a DiskLayout, judging it along the way, and renders a
 * DiskLayout back into the sector writes that hold it. ReadDiskLayout reads sector 0 and takes the
 * GPT path when any of the four slots has the protective type; otherwise it takes the MBR path,
 * which follows the EBR chain of an extended container. RenderDiskLayout checks the layout and
 * builds its writes in a local list, handing them over only on success, so a failure leaves the
 * caller's list as it was. TableAreas gives zero-filled writes covering the first MiB and the last
 * 33 sectors. Reading and rendering share the first-sector sort and the adjacent-pair overlap
 * check.
 */
#include "device/disk_layout.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "platform/utf16.h"

namespace tav {
namespace {

// Four 16-byte partition slots start here and end at the 0x55 0xAA signature in bytes 510-511.
constexpr std::uint32_t kSlotOffset = 0x1BE;
// The 32-bit disk signature sits right after the 440 bytes of boot code.
constexpr std::uint32_t kSignatureOffset = 0x1B8;
constexpr std::uint8_t kProtectiveType = 0xEE;
constexpr std::uint8_t kLinkType = 0x05;
// Bounds the EBR chain, so a damaged chain cannot keep the reader going indefinitely.
constexpr int kMaxLogical = 256;
// With both limits at 4096, an entry array takes at most 4096 * 4096 / 512 = 32768 sectors.
constexpr std::uint32_t kMaxGptEntries = 4096;
constexpr std::uint32_t kMaxGptEntryBytes = 4096;
// Only the upper 16 bits (the major revision) are compared on read; this full value is what gets
// written.
constexpr std::uint32_t kGptRevision = 0x00010000;
constexpr std::uint32_t kGptHeaderBytes = 92;
// MBR start and count fields are 32 bits, so any value at or above this cannot be stored.
constexpr std::uint64_t kFourG = 0x100000000ull;

using Sector = std::array<std::uint8_t, 512>;

// An MBR or EBR sector counts as one only with 0x55 0xAA in its last two bytes.
bool HasSignature(const std::uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }
void Sign(std::uint8_t* sector) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

std::string Number(int n) { return "partition " + std::to_string(n); }
std::string At(std::uint64_t lba) { return "sector " + std::to_string(lba); }

// Always returns false, so callers can write `return Fail(...)`; `why` may be null, in which case
// the reason is dropped.
bool Fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// Rounds up to whole sectors with a 64-bit product: 128 entries of 128 bytes give 16384 bytes, 32
// sectors; 129 entries give 33.
std::uint64_t ArraySectors(std::uint32_t entries, std::uint32_t entryBytes) {
    return (std::uint64_t{entries} * entryBytes + 511) / 512;
}

// Entry sizes must be multiples of 8 from 128 to 4096 bytes; zero entries is refused.
bool EntryShapeOk(std::uint32_t entries, std::uint32_t entryBytes) {
    return entries >= 1 && entries <= kMaxGptEntries && entryBytes >= 128 && entryBytes <= kMaxGptEntryBytes &&
           entryBytes % 8 == 0;
}

// The usable area a GPT of this shape leaves on the disk, with room for
// both copies of the array and the headers; false when there is none.
bool UsableArea(std::uint64_t diskSectors, std::uint32_t entries, std::uint32_t entryBytes, std::uint64_t* first,
                std::uint64_t* last) {
    // Sector 0 holds the MBR, sector 1 the primary header, then the primary array, the usable
    // area, the backup array and the backup header in the last sector. For 1000 sectors and a
    // 32-sector array, this gives first 34 and last 966. The size check also keeps the subtraction
    // from wrapping.
    const std::uint64_t array = ArraySectors(entries, entryBytes);
    if (diskSectors < 2 * array + 4) return false;
    *first = 2 + array;
    *last = diskSectors - 2 - array;
    // At exactly 2 * array + 4 sectors, first equals last and one usable sector remains.
    return *first <= *last;
}

// Overlap of the half-open ranges [a, a + n) and [b, b + m).
bool Overlap(std::uint64_t a, std::uint64_t n, std::uint64_t b, std::uint64_t m) { return a < b + m && b < a + n; }

// Partitions sorted by first sector; the first pair that overlaps, if any.
bool NoOverlap(const std::vector<DiskPartition>& sorted, std::string* why) {
    // Because the list is sorted by first sector, adjacent pairs suffice: a partition reaching
    // into a later one also reaches past the start of any partition in between.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const DiskPartition& a = sorted[i - 1];
        const DiskPartition& b = sorted[i];
        if (a.firstSector + a.sectors > b.firstSector)
            return Fail(why, "partitions " + std::to_string(std::min(a.number, b.number)) + " and " +
                                 std::to_string(std::max(a.number, b.number)) + " overlap");
    }
    return true;
}

void SortByFirst(std::vector<DiskPartition>& list) {
    std::sort(list.begin(), list.end(), [](const DiskPartition& a, const DiskPartition& b) {
        // Ties on first sector fall back to the number, so the order is the same for equal starts.
        return a.firstSector != b.firstSector ? a.firstSector < b.firstSector : a.number < b.number;
    });
}

// ---- GPT ----

struct GptHeader {
    std::uint64_t myLba = 0, alternateLba = 0, firstUsable = 0, lastUsable = 0, arrayLba = 0;
    std::uint32_t entries = 0, entryBytes = 0, arrayCrc = 0;
    Guid diskGuid{};
};

// Judges the header sector read at `lba`.
bool ParseGptHeader(const std::uint8_t* s, std::uint64_t lba, std::uint64_t diskSectors, GptHeader* h,
                    std::string* why) {
    // Checks run in this order: signature, revision, size, checksum. Only then are the fields
    // trusted for the range checks that follow.
    if (std::memcmp(s, "EFI PART", 8) != 0) return Fail(why, "the GPT header has no signature");
    if (Le32(s + 8) >> 16 != kGptRevision >> 16) return Fail(why, "the GPT header's revision is unknown");
    const std::uint32_t size = Le32(s + 12);
    // The size bounds how many bytes the checksum covers; it may not exceed the sector.
    if (size < kGptHeaderBytes || size > 512) return Fail(why, "the GPT header's size is impossible");
    // The checksum is taken with its own field zeroed, so it is computed on a copy and the input
    // sector is left unchanged.
    std::uint8_t copy[512];
    std::memcpy(copy, s, 512);
    PutLe32(copy + 16, 0);
    if (platform::Crc32(copy, size) != Le32(s + 16)) return Fail(why, "the GPT header's checksum is wrong");
    h->myLba = Le64(s + 24);
    h->alternateLba = Le64(s + 32);
    h->firstUsable = Le64(s + 40);
    h->lastUsable = Le64(s + 48);
    std::memcpy(h->diskGuid.data(), s + 56, 16);
    h->arrayLba = Le64(s + 72);
    h->entries = Le32(s + 80);
    h->entryBytes = Le32(s + 84);
    h->arrayCrc = Le32(s + 88);
    // A copy read at one sector that names another as its own is refused; this also rejects a
    // backup header placed where the primary belongs.
    if (h->myLba != lba) return Fail(why, "the GPT header names another sector as its own");
    if (!EntryShapeOk(h->entries, h->entryBytes)) return Fail(why, "the GPT's entry count or entry size is impossible");
    std::uint64_t first = 0, last = 0;
    // Checked before UsableArea so that lastUsable is known to lie inside the disk.
    if (h->firstUsable > h->lastUsable || h->lastUsable >= diskSectors)
        return Fail(why, "the GPT's usable area lies outside the disk");
    // The usable area leaves room for both headers and both arrays, so that
    // what is read here can be written back.
    if (!UsableArea(diskSectors, h->entries, h->entryBytes, &first, &last) || h->firstUsable < first ||
        h->lastUsable > last)
        return Fail(why, "the GPT's usable area leaves no room for its arrays");
    const std::uint64_t array = ArraySectors(h->entries, h->entryBytes);
    // Starting at sector 2 or later keeps the array clear of the MBR and the primary header; the
    // subtraction form avoids overflow of arrayLba + array.
    if (h->arrayLba < 2 || h->arrayLba >= diskSectors || array > diskSectors - h->arrayLba)
        return Fail(why, "the GPT's entry array lies outside the disk");
    if (Overlap(h->arrayLba, array, h->firstUsable, h->lastUsable - h->firstUsable + 1) ||
        Overlap(h->arrayLba, array, lba, 1))
        return Fail(why, "the GPT's entry array overlaps the usable area");
    // The header must lie outside the usable area, just as its array must.
    if (lba >= h->firstUsable && lba <= h->lastUsable) return Fail(why, "the GPT header lies in the usable area");
    return true;
}

// Reads the header at `lba` and its array; the partitions it names.
bool ReadGptCopy(const SectorReader& read, std::uint64_t lba, std::uint64_t diskSectors, GptHeader* h,
                 std::vector<std::uint8_t>* array, std::string* why) {
    Sector s{};
    // Any reader failure becomes a reason string rather than propagating partial data.
    if (!read(lba, 1, s.data())) return Fail(why, "the GPT header cannot be read");
    if (!ParseGptHeader(s.data(), lba, diskSectors, h, why)) return false;
    const std::uint64_t sectors = ArraySectors(h->entries, h->entryBytes);  // at most 32768
    array->assign(sectors * 512, 0);
    // The count fits 32 bits because EntryShapeOk caps the array at 32768 sectors.
    if (!read(h->arrayLba, static_cast<std::uint32_t>(sectors), array->data()))
        return Fail(why, "the GPT's entry array cannot be read");
    // The checksum covers entries * entryBytes exactly, not the padding that rounds the array up
    // to a whole sector.
    if (platform::Crc32(array->data(), std::size_t{h->entries} * h->entryBytes) != h->arrayCrc)
        return Fail(why, "the GPT's entry array checksum is wrong");
    return true;
}

bool ReadGpt(const SectorReader& read, std::uint64_t diskSectors, const Sector& mbr, DiskLayout* out,
             std::string* why) {
    GptHeader h;
    std::vector<std::uint8_t> array;
    std::string primaryWhy;
    // The primary copy is always tried first, at sector 1; only if it fails are the backup places
    // tried.
    if (!ReadGptCopy(read, 1, diskSectors, &h, &array, &primaryWhy)) {
        // The backup: where the primary says it is when that is a place a
        // header can be, else the last sector.
        std::vector<std::uint64_t> places;
        Sector s{};
        // Sector 1 is read again raw, checking only the signature, so the alternate LBA is still
        // used when the primary failed its checksum or another check.
        if (read(1, 1, s.data()) && std::memcmp(s.data(), "EFI PART", 8) == 0) {
            const std::uint64_t alternate = Le64(s.data() + 32);
            if (alternate > 1 && alternate < diskSectors) places.push_back(alternate);
        }
        // The last sector is always tried, after the primary's named place unless that place
        // already is the last sector.
        if (places.empty() || places[0] != diskSectors - 1) places.push_back(diskSectors - 1);
        std::string backupWhy;
        bool found = false;
        for (const std::uint64_t lba : places) {
            // Each attempt starts from an empty header so fields from a failed copy cannot leak
            // into a later one.
            h = GptHeader{};
            if (ReadGptCopy(read, lba, diskSectors, &h, &array, &backupWhy)) {
                found = true;
                break;
            }
        }
        if (!found) {
            // `backupWhy` holds the reason from the last place tried; identical reasons are
            // reported once.
            if (backupWhy == primaryWhy) return Fail(why, primaryWhy + " (both copies)");
            return Fail(why, primaryWhy + "; the backup: " + backupWhy);
        }
    }
    out->style = TableStyle::kGpt;
    out->diskGuid = h.diskGuid;
    out->gptEntries = h.entries;
    out->gptEntryBytes = h.entryBytes;
    // The protective MBR's boot code is kept so rendering can write it back unchanged.
    std::memcpy(out->bootCode.data(), mbr.data(), out->bootCode.size());
    static const Guid kEmpty{};
    for (std::uint32_t i = 0; i < h.entries; ++i) {
        const std::uint8_t* e = array.data() + std::size_t{i} * h.entryBytes;
        DiskPartition p;
        std::memcpy(p.typeGuid.data(), e, 16);
        // An all-zero type GUID marks an unused entry and is skipped. Numbers still follow the
        // index, so a GPT with entries 1 and 3 used yields partitions 1 and 3.
        if (p.typeGuid == kEmpty) continue;
        p.number = static_cast<int>(i) + 1;
        std::memcpy(p.uniqueGuid.data(), e + 16, 16);
        const std::uint64_t first = Le64(e + 32), last = Le64(e + 40);
        p.attributes = Le64(e + 48);
        std::memcpy(p.name.data(), e + 56, p.name.size());
        // On this or a later failure, `out` keeps the partitions gathered so far; only the return
        // value says the layout is whole.
        if (first > last) return Fail(why, Number(p.number) + " ends before it starts");
        if (first < h.firstUsable || last > h.lastUsable)
            return Fail(why, Number(p.number) + " lies outside the GPT's usable area");
        p.firstSector = first;
        p.sectors = last - first + 1;
        out->partitions.push_back(p);
    }
    SortByFirst(out->partitions);
    return NoOverlap(out->partitions, why);
}

// ---- MBR ----

bool BootIndicatorOk(const std::uint8_t* entry) { return entry[0] == 0x00 || entry[0] == 0x80; }

// Follows the EBR chain of the container [start, start + size); appends the
// logical partitions and the EBRs' sectors.
bool ReadLogicals(const SectorReader& read, std::uint64_t start, std::uint64_t size, DiskLayout* out,
                  std::vector<std::uint64_t>* ebrs, std::string* why) {
    const std::uint64_t end = start + size;
    std::set<std::uint64_t> seen;
    std::uint64_t current = start;
    int number = 5;
    // `n` counts EBRs visited; `number` counts only EBRs whose first slot holds a partition.
    for (int n = 0;; ++n) {
        if (n >= kMaxLogical) return Fail(why, "the chain of logical partitions is too long");
        // A sector seen twice means the links form a cycle; this is caught before reading it
        // again.
        if (!seen.insert(current).second) return Fail(why, "the chain of logical partitions loops");
        if (current < start || current >= end) return Fail(why, "the EBR at " + At(current) + " lies outside the extended partition");
        Sector s{};
        if (!read(current, 1, s.data())) return Fail(why, "the EBR at " + At(current) + " cannot be read");
        // A container whose first EBR has no signature reads as empty. That is why RenderMbr
        // zeroes the first sector of an empty container.
        if (!HasSignature(s.data())) {
            // A container whose first sector holds no EBR has no logical
            // partitions yet.
            if (n == 0) return true;
            return Fail(why, "the EBR at " + At(current) + " has no signature");
        }
        // EBR sectors are kept so ReadMbr can check later that no partition covers one.
        ebrs->push_back(current);
        const std::uint8_t* entry = s.data() + kSlotOffset;
        // The first slot describes this EBR's logical partition; the second links to the next EBR.
        const std::uint8_t* link = entry + 16;
        if (!BootIndicatorOk(entry) || !BootIndicatorOk(link))
            return Fail(why, "the EBR at " + At(current) + " has a bad boot indicator");
        // The partition's start is relative to this EBR. A relStart of 0 would put it on the EBR's
        // own sector.
        const std::uint32_t relStart = Le32(entry + 8), count = Le32(entry + 12);
        if (entry[4] != 0) {
            if (IsExtendedType(entry[4]))
                return Fail(why, "the EBR at " + At(current) + " holds an extended partition");
            if (count == 0) return Fail(why, Number(number) + " has a type but no sectors");
            if (relStart == 0) return Fail(why, Number(number) + " overlaps its EBR");
            DiskPartition p;
            p.number = number++;
            p.firstSector = current + relStart;
            p.sectors = count;
            p.mbrType = entry[4];
            p.active = entry[0] == 0x80;
            p.logical = true;
            if (p.firstSector + p.sectors > end) return Fail(why, Number(p.number) + " lies outside the extended partition");
            out->partitions.push_back(p);
        }
        // A link slot of type 0 ends the chain, whether or not this EBR held a partition.
        if (link[4] == 0) return true;
        if (!IsExtendedType(link[4])) return Fail(why, "the EBR at " + At(current) + " links to something other than an EBR");
        const std::uint32_t next = Le32(link + 8);
        if (next == 0) return Fail(why, "the EBR at " + At(current) + " links to the extended partition's start");
        // Links are relative to the container's start, unlike partition starts. With the container
        // at 2048 and next 4096, the next EBR is at sector 6144.
        current = start + next;
    }
}

bool ReadMbr(const SectorReader& read, std::uint64_t diskSectors, const Sector& mbr, DiskLayout* out,
             std::string* why) {
    out->style = TableStyle::kMbr;
    std::memcpy(out->bootCode.data(), mbr.data(), out->bootCode.size());
    out->mbrSignature = Le32(mbr.data() + kSignatureOffset);
    // All four boot indicators are checked first, empty slots included.
    for (int i = 0; i < 4; ++i) {
        if (!BootIndicatorOk(mbr.data() + kSlotOffset + 16 * i))
            return Fail(why, "slot " + std::to_string(i + 1) + " of the MBR has a bad boot indicator");
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr.data() + kSlotOffset + 16 * i;
        if (e[4] == 0) continue;
        // The 32-bit fields are widened to 64 bits, so first + count cannot wrap.
        const std::uint64_t first = Le32(e + 8), count = Le32(e + 12);
        if (count == 0) return Fail(why, Number(i + 1) + " has a type but no sectors");
        if (first == 0) return Fail(why, Number(i + 1) + " overlaps the MBR");
        if (first + count > diskSectors) return Fail(why, Number(i + 1) + " lies outside the disk");
        // The extended container is recorded in the layout's fields, not as a partition; its
        // logical partitions are added by ReadLogicals.
        if (IsExtendedType(e[4])) {
            if (out->extendedSlot >= 0) return Fail(why, "the MBR holds two extended partitions");
            out->extendedSlot = i;
            out->extendedType = e[4];
            out->extendedFirst = first;
            out->extendedSectors = count;
            continue;
        }
        DiskPartition p;
        p.number = i + 1;
        p.firstSector = first;
        p.sectors = count;
        p.mbrType = e[4];
        p.active = e[0] == 0x80;
        out->partitions.push_back(p);
    }
    std::vector<std::uint64_t> ebrs;
    // Primaries are checked against the whole container before its chain is followed.
    if (out->extendedSlot >= 0) {
        for (const DiskPartition& p : out->partitions)
            if (Overlap(p.firstSector, p.sectors, out->extendedFirst, out->extendedSectors))
                return Fail(why, Number(p.number) + " overlaps the extended partition");
        if (!ReadLogicals(read, out->extendedFirst, out->extendedSectors, out, &ebrs, why)) return false;
    }
    SortByFirst(out->partitions);
    if (!NoOverlap(out->partitions, why)) return false;
    // Done after the sort and overlap check, so each EBR sector is compared with every partition,
    // primaries and logicals alike.
    for (const std::uint64_t ebr : ebrs)
        for (const DiskPartition& p : out->partitions)
            if (Overlap(p.firstSector, p.sectors, ebr, 1))
                return Fail(why, Number(p.number) + " overlaps the EBR at " + At(ebr));
    return true;
}

// ---- rendering ----

// The CHS triple of `lba` on the 255-head, 63-sector geometry every tool
// assumes; past what CHS reaches, the usual FE FF FF.
void PutChs(std::uint8_t* p, std::uint64_t lba) {
    // One cylinder spans 255 * 63 = 16065 sectors. LBA 2048 gives cylinder 0, head 32 and sector
    // 33, so the bytes are 20 21 00.
    constexpr std::uint64_t kHeads = 255, kSectors = 63;
    const std::uint64_t cylinder = lba / (kHeads * kSectors);
    // Cylinders above 1023 do not fit 10 bits; this starts at LBA 1024 * 16065 = 16450560.
    if (cylinder > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    const std::uint64_t head = (lba / kSectors) % kHeads, sector = lba % kSectors + 1;
    p[0] = static_cast<std::uint8_t>(head);
    // Cylinder bits 8-9 go into the top two bits of the sector byte; the low eight bits go into
    // the third byte.
    p[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

// An MBR/EBR entry: `first` is absolute (for CHS), `start` as stored.
void PutEntry(std::uint8_t* e, bool active, std::uint8_t type, std::uint64_t first, std::uint64_t start,
              std::uint64_t count) {
    // The CHS end is computed from the last sector, first + count - 1. The 32-bit casts truncate,
    // so callers keep start and count below kFourG.
    e[0] = active ? 0x80 : 0x00;
    PutChs(e + 1, first);
    e[4] = type;
    PutChs(e + 5, first + count - 1);
    PutLe32(e + 8, static_cast<std::uint32_t>(start));
    PutLe32(e + 12, static_cast<std::uint32_t>(count));
}

SectorWrite Write(std::uint64_t lba, const std::uint8_t* bytes, std::size_t length) {
    SectorWrite w;
    w.lba = lba;
    w.bytes.assign(bytes, bytes + length);
    return w;
}

void PutGptHeader(std::uint8_t* s, const DiskLayout& l, std::uint64_t my, std::uint64_t alternate,
                  std::uint64_t firstUsable, std::uint64_t lastUsable, std::uint64_t arrayLba, std::uint32_t arrayCrc) {
    // Zeroing the sector leaves the reserved bytes and the checksum field at zero. Writing the
    // checksum last means it is computed over the header with its own field zeroed, as
    // ParseGptHeader checks.
    std::memset(s, 0, 512);
    std::memcpy(s, "EFI PART", 8);
    PutLe32(s + 8, kGptRevision);
    PutLe32(s + 12, kGptHeaderBytes);
    PutLe64(s + 24, my);
    PutLe64(s + 32, alternate);
    PutLe64(s + 40, firstUsable);
    PutLe64(s + 48, lastUsable);
    std::memcpy(s + 56, l.diskGuid.data(), 16);
    PutLe64(s + 72, arrayLba);
    PutLe32(s + 80, l.gptEntries);
    PutLe32(s + 84, l.gptEntryBytes);
    PutLe32(s + 88, arrayCrc);
    PutLe32(s + 16, platform::Crc32(s, kGptHeaderBytes));
}

bool RenderGpt(const DiskLayout& l, std::vector<SectorWrite>* writes, std::string* why) {
    // A layout is judged here as strictly as a read table, since its fields may be set by hand.
    if (!EntryShapeOk(l.gptEntries, l.gptEntryBytes)) return Fail(why, "the GPT's entry count or entry size is impossible");
    std::uint64_t firstUsable = 0, lastUsable = 0;
    if (!UsableArea(l.diskSectors, l.gptEntries, l.gptEntryBytes, &firstUsable, &lastUsable))
        return Fail(why, "the disk is too small for a GPT");
    std::vector<DiskPartition> sorted = l.partitions;
    SortByFirst(sorted);
    std::set<int> numbers;
    static const Guid kEmpty{};
    for (const DiskPartition& p : sorted) {
        // Each number selects the entry at index number - 1, so it must lie in 1..gptEntries.
        if (p.number < 1 || static_cast<std::uint64_t>(p.number) > l.gptEntries)
            return Fail(why, Number(p.number) + " has no entry in the GPT");
        if (!numbers.insert(p.number).second) return Fail(why, Number(p.number) + " is given twice");
        // A partition with an all-zero type would read back as an unused entry and be lost.
        if (p.typeGuid == kEmpty) return Fail(why, Number(p.number) + " has no type");
        // This comparison form avoids overflowing firstSector + sectors.
        if (p.sectors == 0 || p.firstSector < firstUsable || p.firstSector > lastUsable ||
            p.sectors > lastUsable - p.firstSector + 1)
            return Fail(why, Number(p.number) + " lies outside the GPT's usable area");
    }
    if (!NoOverlap(sorted, why)) return false;

    const std::uint64_t arraySectors = ArraySectors(l.gptEntries, l.gptEntryBytes);
    std::vector<std::uint8_t> array(arraySectors * 512, 0);
    // Entries not named by a partition stay all zero, that is, unused.
    for (const DiskPartition& p : sorted) {
        std::uint8_t* e = array.data() + std::size_t(p.number - 1) * l.gptEntryBytes;
        std::memcpy(e, p.typeGuid.data(), 16);
        std::memcpy(e + 16, p.uniqueGuid.data(), 16);
        PutLe64(e + 32, p.firstSector);
        PutLe64(e + 40, p.firstSector + p.sectors - 1);
        PutLe64(e + 48, p.attributes);
        std::memcpy(e + 56, p.name.data(), p.name.size());
    }
    const std::uint32_t arrayCrc = platform::Crc32(array.data(), std::size_t{l.gptEntries} * l.gptEntryBytes);
    // The backup array ends just before the last sector, right after lastUsable. For 1000 sectors
    // and a 32-sector array it starts at 967, with the backup header at 999.
    const std::uint64_t last = l.diskSectors - 1, backupArray = last - arraySectors;
    std::uint8_t primary[512], backup[512];
    PutGptHeader(primary, l, 1, last, firstUsable, lastUsable, 2, arrayCrc);
    PutGptHeader(backup, l, last, 1, firstUsable, lastUsable, backupArray, arrayCrc);

    // Because the boot code is exactly 440 bytes, the disk signature and the other three slots
    // stay zero.
    std::uint8_t mbr[512] = {};
    std::memcpy(mbr, l.bootCode.data(), l.bootCode.size());
    std::uint8_t* e = mbr + kSlotOffset;
    // CHS start 00 02 00 is head 0, sector 2, cylinder 0, which is LBA 1; the end is the FF FF FF
    // maximum.
    e[1] = 0x00;
    e[2] = 0x02;
    e[3] = 0x00;
    e[4] = kProtectiveType;
    e[5] = e[6] = e[7] = 0xFF;
    PutLe32(e + 8, 1);
    // Covers the disk after the MBR, capped at the largest 32-bit count.
    PutLe32(e + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(l.diskSectors - 1, 0xFFFFFFFFu)));
    Sign(mbr);

    // The backup first and the protective MBR last: until the last write,
    // the disk shows no table of its own.
    writes->push_back(Write(backupArray, array.data(), array.size()));
    writes->push_back(Write(last, backup, 512));
    writes->push_back(Write(2, array.data(), array.size()));
    writes->push_back(Write(1, primary, 512));
    writes->push_back(Write(0, mbr, 512));
    return true;
}

bool RenderMbr(const DiskLayout& l, std::vector<SectorWrite>* writes, std::string* why) {
    std::vector<DiskPartition> sorted = l.partitions;
    SortByFirst(sorted);
    std::vector<const DiskPartition*> primaries, logicals;
    for (const DiskPartition& p : sorted) (p.logical ? logicals : primaries).push_back(&p);
    // Logical partitions need a container slot in 0-3.
    if (l.extendedSlot > 3 || (l.extendedSlot < 0 && !logicals.empty()))
        return Fail(why, "the logical partitions have no slot for their extended partition");
    if (l.extendedSlot >= 0 && !IsExtendedType(l.extendedType))
        return Fail(why, "the extended partition's type is not one of an extended partition");
    // The container's slot is reserved first, so a primary numbered for it counts as given twice.
    bool used[4] = {};
    if (l.extendedSlot >= 0) used[l.extendedSlot] = true;
    for (const DiskPartition* p : primaries) {
        if (p->number < 1 || p->number > 4) return Fail(why, Number(p->number) + " is no primary slot's number");
        if (used[p->number - 1]) return Fail(why, "slot " + std::to_string(p->number) + " is given twice");
        used[p->number - 1] = true;
    }
    // The chain runs in the order of the numbers, which need not be the
    // order on the disk.
    std::sort(logicals.begin(), logicals.end(),
              [](const DiskPartition* a, const DiskPartition* b) { return a->number < b->number; });
    // Logical numbers must run 5, 6, 7, … without gaps, because chain position alone defines them
    // on read.
    for (std::size_t i = 0; i < logicals.size(); ++i)
        if (logicals[i]->number != static_cast<int>(5 + i))
            return Fail(why, "the logical partitions are not numbered 5 to " + std::to_string(4 + logicals.size()));
    for (const DiskPartition& p : sorted) {
        // A logical or primary with an extended type would read back as a container.
        if (p.mbrType == 0 || IsExtendedType(p.mbrType)) return Fail(why, Number(p.number) + " has no type a partition can have");
        if (p.sectors == 0 || p.firstSector == 0) return Fail(why, Number(p.number) + " is empty or overlaps the MBR");
        // Written as a subtraction to avoid overflowing firstSector + sectors.
        if (p.firstSector > l.diskSectors || p.sectors > l.diskSectors - p.firstSector)
            return Fail(why, Number(p.number) + " lies outside the disk");
        if (p.firstSector >= kFourG || p.sectors >= kFourG)
            return Fail(why, Number(p.number) + " lies beyond what an MBR can address");
    }
    if (!NoOverlap(sorted, why)) return false;

    std::uint64_t containerFirst = l.extendedFirst, containerSectors = l.extendedSectors;
    if (!logicals.empty()) {
        // Each EBR's gap holds no other partition (the sorted list has no
        // overlap, so the one before is the only one that can reach in).
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const DiskPartition& p = sorted[i];
            if (!p.logical) continue;
            // The EBR sits kLogicalGap sectors before its partition. It must lie past sector 0 and
            // past the end of the partition sorted before it.
            if (p.firstSector <= kLogicalGap ||
                (i > 0 && sorted[i - 1].firstSector + sorted[i - 1].sectors > p.firstSector - kLogicalGap))
                return Fail(why, Number(p.number) + " leaves no room for its EBR");
        }
        // With logicals present, the container is derived from them and the stored extent is
        // ignored. Logicals at 4096 (1000 sectors) and 8192 (500 sectors) give a container at 2048
        // of 6644 sectors.
        std::uint64_t end = 0;
        containerFirst = UINT64_MAX;
        for (const DiskPartition* p : logicals) {
            containerFirst = std::min(containerFirst, p->firstSector - kLogicalGap);
            end = std::max(end, p->firstSector + p->sectors);
        }
        containerSectors = end - containerFirst;
    } else if (l.extendedSlot >= 0) {
        // An empty container keeps the extent stored in the layout, checked against the disk here.
        if (containerSectors == 0 || containerFirst == 0 || containerFirst > l.diskSectors ||
            containerSectors > l.diskSectors - containerFirst)
            return Fail(why, "the extended partition lies outside the disk");
    }
    if (l.extendedSlot >= 0) {
        if (containerFirst >= kFourG || containerSectors >= kFourG)
            return Fail(why, "the extended partition lies beyond what an MBR can address");
        // Primaries may not lie inside the container, whether it was derived or stored.
        for (const DiskPartition* p : primaries)
            if (Overlap(p->firstSector, p->sectors, containerFirst, containerSectors))
                return Fail(why, Number(p->number) + " lies in the extended partition");
    }

    std::uint8_t mbr[512] = {};
    std::memcpy(mbr, l.bootCode.data(), l.bootCode.size());
    PutLe32(mbr + kSignatureOffset, l.mbrSignature);
    for (const DiskPartition* p : primaries)
        PutEntry(mbr + kSlotOffset + 16 * (p->number - 1), p->active, p->mbrType, p->firstSector, p->firstSector,
                 p->sectors);
    if (l.extendedSlot >= 0)
        PutEntry(mbr + kSlotOffset + 16 * l.extendedSlot, false, l.extendedType, containerFirst, containerFirst,
                 containerSectors);
    Sign(mbr);

    // An empty container's first sector is zeroed so that no stale signature there reads back as
    // an EBR.
    if (l.extendedSlot >= 0 && logicals.empty()) {
        const std::uint8_t empty[512] = {};
        writes->push_back(Write(containerFirst, empty, 512));
    }
    for (std::size_t i = 0; i < logicals.size(); ++i) {
        const DiskPartition& p = *logicals[i];
        const std::uint64_t ebr = p.firstSector - kLogicalGap;
        std::uint8_t s[512] = {};
        // The partition's start is stored relative to its EBR, always kLogicalGap.
        PutEntry(s + kSlotOffset, p.active, p.mbrType, p.firstSector, kLogicalGap, p.sectors);
        if (i + 1 < logicals.size()) {
            const DiskPartition& next = *logicals[i + 1];
            const std::uint64_t nextEbr = next.firstSector - kLogicalGap;
            // The link's start is relative to the container. Its size runs from the next EBR to
            // the end of the next partition. The last EBR's link slot stays zero, which ends the
            // chain.
            PutEntry(s + kSlotOffset + 16, false, kLinkType, nextEbr, nextEbr - containerFirst,
                     next.firstSector + next.sectors - nextEbr);
        }
        Sign(s);
        writes->push_back(Write(ebr, s, 512));
    }
    // The MBR comes after every EBR, so the table names the container only once its chain is in
    // place.
    writes->push_back(Write(0, mbr, 512));
    return true;
}

}  // namespace

// The 72-byte name field holds 36 UTF-16 code units.
std::string DiskPartition::Name() const { return Utf16LeToUtf8(name.data(), name.size() / 2); }

bool ReadDiskLayout(const SectorReader& read, std::uint64_t diskSectors, DiskLayout* out, std::string* why) {
    *out = DiskLayout{};
    out->diskSectors = diskSectors;
    Sector mbr{};
    if (diskSectors == 0 || !read(0, 1, mbr.data())) return Fail(why, "sector 0 cannot be read");
    if (!HasSignature(mbr.data())) return Fail(why, "no partition table");
    // Any slot with the protective type selects the GPT, even if other slots hold entries.
    for (int i = 0; i < 4; ++i)
        if (mbr[kSlotOffset + 16 * i + 4] == kProtectiveType) return ReadGpt(read, diskSectors, mbr, out, why);
    return ReadMbr(read, diskSectors, mbr, out, why);
}

bool RenderDiskLayout(const DiskLayout& layout, std::vector<SectorWrite>* writes, std::string* why) {
    std::vector<SectorWrite> made;
    const bool ok = layout.style == TableStyle::kGpt ? RenderGpt(layout, &made, why) : RenderMbr(layout, &made, why);
    if (ok) *writes = std::move(made);
    return ok;
}

// The head covers up to 2048 sectors from 0. The tail is the last 33 sectors: the backup header
// plus the 32-sector array that 128 entries of 128 bytes take.
std::vector<SectorWrite> TableAreas(std::uint64_t diskSectors) {
    std::vector<SectorWrite> out;
    const std::uint64_t head = std::min<std::uint64_t>(2048, diskSectors);
    if (head > 0) out.push_back(SectorWrite{0, std::vector<std::uint8_t>(head * 512, 0)});
    // The tail never starts before the head ends. On a 2060-sector disk it covers the last 12
    // sectors; on a 1000-sector disk the head covers everything and no tail write is made.
    const std::uint64_t tailFirst = std::max(head, diskSectors >= 33 ? diskSectors - 33 : 0);
    if (tailFirst < diskSectors)
        out.push_back(SectorWrite{tailFirst, std::vector<std::uint8_t>((diskSectors - tailFirst) * 512, 0)});
    return out;
}

}  // namespace tav
