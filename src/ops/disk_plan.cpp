/*
 * Plans a whole-disk copy: it checks the source layout and the skip and size choices, then gives
 * each kept partition a destination size, place and way of being carried, and builds the
 * destination's table from them. A row's size is fixed (kept as on the source, or asked for) or
 * shared. Shared rows split the room the fixed ones leave, in proportion to their source sizes,
 * none below its need. Every partition starts on a 1 MiB boundary, and a logical one leaves a
 * further MiB before it. A refused plan carries its reason in words. ShownText, PartitionTypeName
 * and ParseSizeChoice also serve to show these choices and read them.
 */
#include "ops/disk_plan.h"

#include <algorithm>
#include <cstdlib>

namespace tav::ops {
namespace {

constexpr std::uint64_t kAlign = 2048;  // 1 MiB in 512-byte sectors
constexpr std::uint64_t kMiB = 1u << 20;
// An MBR counts sectors in 32 bits.
constexpr std::uint64_t kMbrSectorLimit = 0xFFFFFFFFull;

// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" as a GPT entry stores it: the
// first three groups little-endian.
Guid GuidOf(const char* text) {
    Guid g{};
    int nibbles[32];
    int n = 0;
    for (const char* c = text; *c != 0 && n < 32; ++c) {
        if (*c == '-') continue;
        // Dashes are skipped and each hex digit of either case becomes its value; OR-ing 0x20
        // lowercases 'A' to 'F'.
        nibbles[n++] = *c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10;
    }
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    // Reverses the first 4 bytes, then the next 2 and the next 2, and keeps the last 8:
    // 00112233-4455-6677-8899-aabbccddeeff is stored 33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee
    // ff.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g[static_cast<std::size_t>(i)] = bytes[order[i]];
    return g;
}

const Guid kEfiSystem = GuidOf("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
const Guid kReservedType = GuidOf("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
const Guid kBasicData = GuidOf("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
const Guid kRecovery = GuidOf("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC");
const Guid kLdmMetadata = GuidOf("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");
const Guid kLdmData = GuidOf("AF9B60A0-1431-4F62-BC68-3311714A69AD");
const Guid kStorageSpaces = GuidOf("E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D");
const Guid kLinuxData = GuidOf("0FC63DAF-8483-4772-8E79-3D69D8477DE4");

// Whole MiB in sectors: AlignUp(1) and AlignUp(2048) are both 2048, AlignDown(4095) is 2048;
// SectorsFor(513) is 2.
std::uint64_t AlignUp(std::uint64_t sectors) { return (sectors + kAlign - 1) / kAlign * kAlign; }
std::uint64_t AlignDown(std::uint64_t sectors) { return sectors / kAlign * kAlign; }
std::uint64_t SectorsFor(std::uint64_t bytes) { return (bytes + 511) / 512; }

// Rounded up, so a part of a MiB shows as a whole one: 1 byte shows as "1 MiB".
std::string Mib(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// Whether the partition is a Windows data volume, the kind that shares the
// room a disk gives: a basic data partition (GPT), or an NTFS partition
// of an MBR disk other than the active "System Reserved" one.
bool IsDataVolume(const DiskLayout& layout, const DiskPartition& p, const PartitionFacts& f) {
    if (f.kind != VolumeKind::kNtfs) return false;
    if (layout.style == TableStyle::kGpt) return p.typeGuid == kBasicData;
    // On MBR, only type 0x07 counts, and the active partition labelled "System Reserved" keeps its
    // size.
    if (p.mbrType != 0x07) return false;
    return !(p.active && f.label == "System Reserved");
}

// A linear search by partition number; null when the source step gave no facts for that partition.
const PartitionFacts* FactsOf(const std::vector<PartitionFacts>& facts, int number) {
    for (const PartitionFacts& f : facts)
        if (f.number == number) return &f;
    return nullptr;
}

// Gives "partition 2 (NTFS, \"Data\")", "partition 3 (\"x\")" or "partition 4", with the label's
// control characters masked.
std::string Describe(const PlannedPartition& r) {
    std::string d = "partition " + std::to_string(r.source.number);
    if (!r.facts.fileSystem.empty()) d += " (" + ShownText(r.facts.fileSystem);
    if (!r.facts.label.empty()) d += (r.facts.fileSystem.empty() ? " (\"" : ", \"") + ShownText(r.facts.label) + "\"";
    if (!r.facts.fileSystem.empty() || !r.facts.label.empty()) d += ")";
    return d;
}

// Takes the plan by value and returns it marked refused, keeping what was set so far, such as the
// shortfall.
DiskPlan Refuse(DiskPlan plan, std::string why) {
    plan.ok = false;
    plan.refusal = std::move(why);
    return plan;
}

}  // namespace

// Control characters and DEL become '?', so a shown label cannot break a line; bytes from 0x80 up
// pass, leaving UTF-8 text as it is.
std::string ShownText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// 64 MiB, or 5% of the used bytes once more than 1280 MiB are used: 10 GiB used gives 512 MiB.
std::uint64_t DiskCopyMargin(std::uint64_t usedBytes) { return std::max<std::uint64_t>(64 * kMiB, usedBytes / 20); }

std::string PartitionTypeName(const DiskLayout& layout, const DiskPartition& p) {
    if (layout.style == TableStyle::kGpt) {
        if (p.typeGuid == kEfiSystem) return "EFI system";
        if (p.typeGuid == kReservedType) return "Microsoft reserved";
        if (p.typeGuid == kBasicData) return "basic data";
        if (p.typeGuid == kRecovery) return "Windows recovery";
        if (p.typeGuid == kLinuxData) return "Linux";
        if (p.typeGuid == kLdmMetadata || p.typeGuid == kLdmData) return "dynamic disk";
        if (p.typeGuid == kStorageSpaces) return "Storage Spaces";
        return "other";
    }
    static const char* hex = "0123456789abcdef";
    // Two lowercase hex digits: type 0x0C gives "0c".
    const std::string code = std::string(1, hex[p.mbrType >> 4]) + hex[p.mbrType & 15];
    switch (p.mbrType) {
        case 0x07: return "NTFS/exFAT (07)";
        case 0x0B: case 0x0C: return "FAT32 (" + code + ")";
        case 0x06: case 0x0E: return "FAT16 (" + code + ")";
        case 0x27: return "Windows recovery (27)";
        case 0x83: return "Linux (83)";
        case 0xEF: return "EFI system (ef)";
        case 0x42: return "dynamic disk (42)";
        default: return "type " + code;
    }
}

// Reads "N=SIZE", N being 1 to 3 digits above zero and SIZE "rest" or 1 to 15 digits with an
// optional binary K/M/G/T suffix: "2=500M" gives partition 2 and 524288000 bytes. On false, out is
// left as it was.
bool ParseSizeChoice(const std::string& text, SizeChoice* out) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 >= text.size()) return false;
    const std::string number = text.substr(0, eq), size = text.substr(eq + 1);
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 3) return false;
    SizeChoice c;
    c.number = std::atoi(number.c_str());
    if (c.number <= 0) return false;
    if (size == "rest") {
        c.rest = true;
        *out = c;
        return true;
    }
    std::size_t digits = 0;
    while (digits < size.size() && size[digits] >= '0' && size[digits] <= '9') ++digits;
    // Fifteen digits keep the value below 10^15, far from strtoull's limit.
    if (digits == 0 || digits > 15) return false;
    std::uint64_t value = std::strtoull(size.substr(0, digits).c_str(), nullptr, 10);
    const std::string suffix = size.substr(digits);
    int shift = 0;
    if (suffix == "K" || suffix == "KiB" || suffix == "k") shift = 10;
    else if (suffix == "M" || suffix == "MiB") shift = 20;
    else if (suffix == "G" || suffix == "GiB") shift = 30;
    else if (suffix == "T" || suffix == "TiB") shift = 40;
    else if (!suffix.empty()) return false;
    // A value whose shift would lose high bits is refused: with T (shift 40), anything above 2^24
    // − 1 is refused.
    if (value == 0 || value > (~0ull >> shift)) return false;
    c.bytes = value << shift;
    *out = c;
    return true;
}

// Checks come first and each ends the plan refused; only a plan that passes all of them gets
// sizes, places and a table.
DiskPlan PlanDisk(const DiskLayout& source, std::uint32_t sourceSectorBytes, const std::vector<PartitionFacts>& facts,
                  std::uint64_t destBytes, std::uint32_t destSectorBytes, const DiskPlanOptions& options,
                  const NewIds& ids) {
    DiskPlan plan;
    if (sourceSectorBytes != destSectorBytes)
        return Refuse(plan, "the destination disk has " + std::to_string(destSectorBytes) +
                                "-byte logical sectors and the source disk " + std::to_string(sourceSectorBytes) +
                                ": a copy between them is not supported");
    // From here on, every count is in 512-byte sectors.
    if (sourceSectorBytes != 512)
        return Refuse(plan, "disks with " + std::to_string(sourceSectorBytes) + "-byte logical sectors are not supported");
    for (const DiskPartition& p : source.partitions) {
        const std::string type = PartitionTypeName(source, p);
        // A single dynamic-disk or Storage Spaces partition refuses the whole disk, matched on the
        // names PartitionTypeName gives.
        if (type.rfind("dynamic disk", 0) == 0 || type == "Storage Spaces")
            return Refuse(plan, "the source disk is a " + std::string(type == "Storage Spaces" ? "Storage Spaces" : "dynamic") +
                                    " disk (partition " + std::to_string(p.number) + "): it is not supported");
    }
    for (int n : options.skip)
        if (std::none_of(source.partitions.begin(), source.partitions.end(), [n](const DiskPartition& p) { return p.number == n; }))
            return Refuse(plan, "--skip " + std::to_string(n) + ": the source disk has no partition " + std::to_string(n));
    for (const SizeChoice& c : options.sizes) {
        if (std::none_of(source.partitions.begin(), source.partitions.end(),
                         [&c](const DiskPartition& p) { return p.number == c.number; }))
            return Refuse(plan, "--size " + std::to_string(c.number) + ": the source disk has no partition " +
                                    std::to_string(c.number));
        if (std::find(options.skip.begin(), options.skip.end(), c.number) != options.skip.end())
            return Refuse(plan, "partition " + std::to_string(c.number) + " is given a size and skipped");
        if (std::count_if(options.sizes.begin(), options.sizes.end(), [&c](const SizeChoice& o) { return o.number == c.number; }) > 1)
            return Refuse(plan, "partition " + std::to_string(c.number) + " is given two sizes");
    }
    if (std::count_if(options.sizes.begin(), options.sizes.end(), [](const SizeChoice& c) { return c.rest; }) > 1)
        return Refuse(plan, "only one partition can take the rest of the disk");

    // The rows, each with its size where it is fixed (0: shares the room).
    const bool anyRest = std::any_of(options.sizes.begin(), options.sizes.end(), [](const SizeChoice& c) { return c.rest; });
    std::vector<std::uint64_t> fixed;
    std::vector<std::uint64_t> need;  // the smallest size, in sectors
    std::size_t index = 0;
    for (const DiskPartition& p : source.partitions) {
        // The position among all source partitions, skipped ones included, picks the partition's
        // new unique id.
        const std::size_t at = index++;
        if (std::find(options.skip.begin(), options.skip.end(), p.number) != options.skip.end()) {
            plan.skipped.push_back(p.number);
            continue;
        }
        const PartitionFacts* f = FactsOf(facts, p.number);
        PlannedPartition r;
        r.source = p;
        r.dest = p;
        if (f != nullptr) r.facts = *f;
        r.facts.number = p.number;
        // Without facts, a partition may not shrink below its source size.
        if (f == nullptr) r.facts.minBytes = p.Bytes();
        if (!options.keepIds && at < ids.partitions.size()) r.dest.uniqueGuid = ids.partitions[at];
        const SizeChoice* choice = nullptr;
        for (const SizeChoice& c : options.sizes)
            if (c.number == p.number) choice = &c;
        // At least one sector, even when minBytes is zero.
        const std::uint64_t minSectors = SectorsFor(std::max<std::uint64_t>(r.facts.minBytes, 512));
        std::uint64_t size = p.sectors;  // kept as it is by default
        switch (r.facts.kind) {
            case VolumeKind::kNtfs: r.carry = Carry::kNtfsCopy; break;
            case VolumeKind::kFat: r.carry = Carry::kSectors; break;
            case VolumeKind::kReserved: r.carry = Carry::kZeros; break;
            default: r.carry = Carry::kSectors; break;
        }
        r.resizes = IsDataVolume(source, p, r.facts) && (!anyRest || (choice != nullptr && choice->rest));
        if (choice != nullptr && choice->rest) {
            r.resizes = true;
            size = 0;
        } else if (choice != nullptr) {
            // An asked size is fixed and never resized by the planner; 1 byte asked becomes 1
            // sector.
            size = SectorsFor(choice->bytes);
            r.resizes = false;
        } else if (r.resizes) {
            size = 0;
        }
        // BitLocker and unknown volumes go sector by sector, so they may grow but never be made
        // smaller than on the source.
        const bool sectorsOnly = r.facts.kind == VolumeKind::kBitLocker || r.facts.kind == VolumeKind::kOther;
        if (size != 0 && size < p.sectors && sectorsOnly)
            return Refuse(plan, Describe(r) + " can only be copied sector by sector, onto at least its " + Mib(p.Bytes()) +
                                    "; " + Mib(size * 512) + " was asked for it (--skip " + std::to_string(p.number) +
                                    " leaves it out)");
        if (size != 0 && size < minSectors)
            return Refuse(plan, Describe(r) + " needs at least " + Mib(minSectors * 512) + " on the destination; " +
                                    Mib(size * 512) + " was asked for it");
        // Another size: a FAT volume is made anew.
        if (size != 0 && size != p.sectors && r.facts.kind == VolumeKind::kFat) r.carry = Carry::kFatRebuild;
        plan.rows.push_back(r);
        // fixed holds 0 for a row that shares the room; need always holds its smallest size.
        fixed.push_back(size);
        // Shrunk by the planner, a data volume keeps room to work in.
        need.push_back(size != 0 ? size : AlignUp(minSectors + SectorsFor(DiskCopyMargin(r.facts.usedBytes))));
    }
    if (plan.rows.empty()) return Refuse(plan, "no partition of the source disk is left to copy");

    // The room: from the first MiB to the end of the usable area, less
    // the gaps before logical partitions (their EBRs) and the alignment
    // of every partition but the last.
    const std::uint64_t destSectors = destBytes / 512;
    // (the first sector past it)
    // A GPT's array (as large as the source's) and its header at each end.
    const std::uint64_t arraySectors =
        (static_cast<std::uint64_t>(source.gptEntries) * source.gptEntryBytes + 511) / 512;
    // A 100 GiB GPT disk (209715200 sectors) with 128 entries of 128 bytes: the array is 32
    // sectors, first is 2048, and usableEnd is 209715200 − 33.
    const std::uint64_t gptTail = arraySectors + 1;
    const std::uint64_t first = source.style == TableStyle::kGpt ? std::max(kAlign, AlignUp(2 + arraySectors)) : kAlign;
    const std::uint64_t usableEnd = source.style == TableStyle::kGpt ? (destSectors > gptTail ? destSectors - gptTail : 0)
                                                                     : std::min(destSectors, kMbrSectorLimit);
    if (usableEnd <= first) return Refuse(plan, "the destination disk holds " + Mib(destBytes) + ": too small for a table");
    // Sectors taken by what does not share the room, alignment included.
    std::uint64_t taken = first;
    std::uint64_t shareSource = 0;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        // A logical partition's extra MiB, the gap its EBR sits in.
        if (plan.rows[i].source.logical) taken += kAlign;
        // Each fixed size is counted rounded up to whole MiB, the last one included.
        if (fixed[i] != 0) taken += AlignUp(fixed[i]);
        else shareSource += plan.rows[i].source.sectors;
    }
    // What shares the room: in proportion to the size on the source, each
    // at least what it needs; those held at their need leave the rest to
    // the others.
    std::vector<bool> settled(plan.rows.size(), false);
    std::uint64_t room = usableEnd > taken ? usableEnd - taken : 0;
    // Repeats until a pass settles no row: settling one takes its need out of the room and its
    // source size out of the divisor, which can push another row under its need. Ignoring
    // alignment: room 1000, sources 100 and 900, needs 300 and 100; the first's share 100 is under
    // 300, so it settles at 300, and the second then gets all of the remaining 700.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            if (fixed[i] != 0 || settled[i]) continue;
            const std::uint64_t share =
                shareSource == 0 ? 0 : AlignDown(static_cast<std::uint64_t>(static_cast<long double>(room) * plan.rows[i].source.sectors / shareSource));
            if (share < need[i]) {
                settled[i] = true;
                fixed[i] = need[i];
                room = room > need[i] ? room - need[i] : 0;
                shareSource -= plan.rows[i].source.sectors;
                changed = true;
            }
        }
    }
    // Rows still unsettled take their share of what remains, rounded down to whole MiB.
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        if (fixed[i] != 0) continue;
        fixed[i] = AlignDown(static_cast<std::uint64_t>(static_cast<long double>(room) * plan.rows[i].source.sectors / shareSource));
    }
    // The total, each partition's end aligned for the next.
    std::uint64_t end = first;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        if (plan.rows[i].source.logical) end += kAlign;
        end = (i + 1 < plan.rows.size() ? AlignUp(end + fixed[i]) : end + fixed[i]);
    }
    if (end > usableEnd) {
        // The shortfall in bytes; the message lists each row's need when it is resized and its
        // size when it is fixed.
        plan.shortfall = (end - usableEnd) * 512;
        std::string who;
        for (const PlannedPartition& r : plan.rows) {
            if (!who.empty()) who += ", ";
            // &r − plan.rows.data() is the row's index into need and fixed.
            who += Describe(r) + (r.resizes ? " needs at least " + Mib(need[static_cast<std::size_t>(&r - plan.rows.data())] * 512)
                                            : " keeps " + Mib(fixed[static_cast<std::size_t>(&r - plan.rows.data())] * 512));
        }
        return Refuse(plan, "the destination disk is " + std::to_string(plan.shortfall) + " bytes (" + Mib(plan.shortfall) +
                                ") too small: " + who);
    }

    // The destination's table.
    plan.layout = source;
    plan.layout.diskSectors = destSectors;
    plan.layout.partitions.clear();
    if (!options.keepIds) {
        plan.layout.diskGuid = ids.disk;
        plan.layout.mbrSignature = ids.signature;
    }
    std::uint64_t at = first;
    // Logical partitions are numbered from 5 in plan order, as MBR numbers them; primary ones keep
    // their source numbers.
    int logicalNumber = 5;
    bool anyLogical = false;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        PlannedPartition& r = plan.rows[i];
        if (r.source.logical) {
            at += kAlign;
            r.dest.number = logicalNumber++;
            anyLogical = true;
        }
        r.dest.firstSector = at;
        r.dest.sectors = fixed[i];
        plan.layout.partitions.push_back(r.dest);
        // The same stepping as the total above, so no partition ends past usableEnd.
        at = AlignUp(at + fixed[i]);
    }
    // No extended slot is kept when every logical partition was skipped, or none existed.
    if (!anyLogical) plan.layout.extendedSlot = -1;
    plan.ok = true;
    return plan;
}

}  // namespace tav::ops
