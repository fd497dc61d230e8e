/*
 * Builds the shared steps of a whole-disk copy and the helpers they use. Each step is a named
 * closure over one DiskCopyState (what is known and planned, shown to the caller) and one DiskHeld
 * (open handles, claims, attached partition ranges, unlocked volumes, per-partition facts). The
 * steps fill these in order: SourceDiskStep reads the source table and inspects every partition,
 * and DestinationDiskStep opens the target and notes what it holds. PlanStep lays out the copy,
 * QuestionStep asks, and ClearStep zeroes the table areas. IdentitiesStep repoints Windows and
 * boot stores, and TableStep writes the new table with its first sector last. ReleaseDisks then
 * drops the claims and closes the destination.
 */
#include "ops/disk_steps.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <vector>

#include "bootfix/boot_files.h"
#include "bootfix/boot_stores.h"
#include "bootfix/disk_identities.h"
#include "bootfix/fat_rebuild.h"
#include "bootfix/format_volume.h"
#include "ntfs/volume_state.h"
#include "device/disk_layout.h"
#include "engine/space_needed.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "ops/claims.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/device_io.h"
#include "platform/disks.h"
#include "platform/loop_range.h"
#include "platform/byte_order.h"
#include "platform/confined_tree.h"
#include "platform/random.h"

namespace tav::ops {
namespace {

// One mebibyte, the unit SmallestNtfs searches in and SizeText rounds up to.
constexpr std::uint64_t kMiB = 1ull << 20;

// Turns a disk handle into a reader of 512-byte sectors for ReadDiskLayout; the handle is captured
// by value and must stay open as long as the reader is used.
SectorReader ReaderOf(platform::Handle h) {
    return [h](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        // Refuses a zero count, and any count or LBA whose byte size would overflow, so count *
        // 512 fits in 32 bits and lba * 512 in 64; a short read also gives false.
        if (count == 0 || count > UINT32_MAX / 512 || lba > UINT64_MAX / 512) return false;
        return platform::ReadAt(h, out, count * 512, lba * 512) == count * 512;
    };
}

// What one partition holds, read through a read-only device of its range.
// An NTFS volume's facts go to `ntfs`, for its copy.
bool Inspect(const DiskLayout& layout, const DiskPartition& p, const std::string& device, bool force, bool unlocked,
             PartitionFacts* f, SourceFacts* ntfs, std::string* error) {
    // Both sizes start as the whole partition, which is what a partition carried as its sectors
    // needs; only the cases below lower them.
    f->number = p.number;
    platform::ProbeResult probe = platform::ProbeDevice(device);
    // An unlocked BitLocker volume reads as the NTFS volume it holds.
    if (unlocked) probe.type = "ntfs";
    f->label = probe.label;
    const std::string type = PartitionTypeName(layout, p);
    f->usedBytes = p.Bytes();
    f->minBytes = p.Bytes();
    // A Microsoft reserved partition is known by its table type, before any probe result is looked
    // at, and counts as holding nothing.
    if (type == "Microsoft reserved") {
        f->kind = VolumeKind::kReserved;
        f->usedBytes = 0;
        return true;
    }
    if (probe.type == "ntfs") {
        f->kind = VolumeKind::kNtfs;
        f->fileSystem = unlocked ? "NTFS (BitLocker)" : "NTFS";
        std::string why;
        // ntfs is the caller's entry for this partition; any device path in the reason is renamed
        // to "partition N".
        if (!InspectSource(device, force, ntfs, &why)) {
            *error = "partition " + std::to_string(p.number) + ": " + NamedAs(why, device, "partition " + std::to_string(p.number));
            return false;
        }
        f->usedBytes = ntfs->carriedBytes;
        // The minimum is the partition a fresh volume with the same cluster size needs to take
        // these records and data.
        f->minBytes = SmallestNtfs(ntfs->recordCount, ntfs->dataBytes, ntfs->clusterBytes);
        return true;
    }
    // A BitLocker volume that was not unlocked keeps whole-partition used and minimum sizes.
    if (probe.type == "BitLocker") {
        f->kind = VolumeKind::kBitLocker;
        f->fileSystem = "BitLocker";
        return true;
    }
    if (probe.type == "vfat") {
        f->kind = VolumeKind::kFat;
        f->fileSystem = probe.version.empty() ? "FAT" : probe.version;
        // Made anew, it needs room for its files alone (never more than it
        // has: as it is, its sectors go).
        std::string why;
        // ListFatContent tells of failure through a non-empty why, not through its result.
        const FatContent content = ListFatContent(device, &why);
        if (why.empty() && content.bytes <= p.Bytes()) {
            f->usedBytes = content.bytes;
            f->minBytes = std::min(p.Bytes(), SmallestFatVolume(content, probe.version == "FAT32"));
        } else {
            // Files that cannot be listed, or add up to more than the
            // partition holds (chains shared among files): it can only
            // go as its sectors, never be made anew.
            f->kind = VolumeKind::kOther;
            f->fileSystem += " (damaged)";
        }
        return true;
    }
    // Anything else, including a probe that found no type, is carried as it is, with the probe's
    // type as its file system.
    f->kind = VolumeKind::kOther;
    f->fileSystem = probe.type;
    return true;
}

// A whole disk, not a partition of one: a block device with no partition
// number, or a regular file.
bool WholeDisk(const std::string& path, const std::string& role, std::string* error) {
    // Only a path for which a partition is found is refused; any other block device or file
    // passes. role only fills the message.
    if (platform::FindPartition(path)) {
        *error = path + " is a partition; the " + role + " of a disk copy is a whole disk (such as /dev/sdb)";
        return false;
    }
    return true;
}

// A GUID drawn at random says so: version 4, variant 1.
void MarkRandom(Guid& g) {
    // A GUID stores its third field little-endian, so byte 7 holds the version nibble and byte 8
    // the variant bits; every other bit stays as drawn.
    g[7] = static_cast<std::uint8_t>((g[7] & 0x0F) | 0x40);
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);
}

// New identities for the copy; no partition GUIDs when the system gives
// no random bytes.
NewIds DrawIds(std::size_t partitions) {
    // The disk GUID and signature are drawn first; && short-circuits, so after one failure no more
    // bytes are drawn, but every GUID is still marked.
    NewIds ids;
    ids.partitions.resize(partitions);
    bool ok = platform::RandomBytes(ids.disk.data(), ids.disk.size()) &&
              platform::RandomBytes(&ids.signature, sizeof ids.signature);
    MarkRandom(ids.disk);
    for (Guid& g : ids.partitions) {
        ok = ok && platform::RandomBytes(g.data(), g.size());
        MarkRandom(g);
    }
    // The signature is never zero: a zero draw becomes 1.
    if (ids.signature == 0) ids.signature = 1;
    // An empty partition list is how PlanStep learns that the draw failed; the disk GUID and
    // signature are returned either way.
    if (!ok) ids.partitions.clear();
    return ids;
}

// Where a partition lies, as Windows names it.
PartitionPlace PlaceOf(const DiskLayout& layout, const DiskPartition& p) {
    // Byte offsets count 512-byte sectors, as every sector number in this file does.
    PartitionPlace place;
    place.gpt = layout.style == TableStyle::kGpt;
    place.diskSignature = layout.mbrSignature;
    place.startBytes = p.firstSector * 512;
    place.partitionGuid = p.uniqueGuid;
    place.diskGuid = layout.diskGuid;
    return place;
}

// The copy's Windows and boot stores name the copy's partitions: every
// place that named a source partition (see RepointWindows, RepointBootStore).
StepReport RepointIdentities(const DiskCopyState& state, DiskHeld& held) {
    // Pairs each row's source place (from the source table) with its planned place; only pairs
    // whose Windows device element or volume identity differs are kept, and with none nothing on
    // the copy is opened.
    std::vector<Repoint> moves;
    for (const PlannedPartition& r : state.plan.rows) {
        const Repoint m{PlaceOf(state.sourceLayout, r.source), PlaceOf(state.plan.layout, r.dest)};
        if (PartitionDeviceElement(m.from) != PartitionDeviceElement(m.to) || VolumeIdentity(m.from) != VolumeIdentity(m.to))
            moves.push_back(m);
    }
    if (moves.empty()) return Done("identities", "every partition keeps its identity and place");
    std::string text, error;
    // note joins lines with newlines, so the report never starts with a blank line.
    const auto note = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
    for (const PlannedPartition& r : state.plan.rows) {
        const std::string name = "partition " + std::to_string(r.dest.number);
        // Only NTFS copies are searched for a Windows to repoint; partitions made anew or carried
        // as sectors are left alone.
        if (r.carry != Carry::kNtfsCopy) continue;
        // A writable range over the copy's partition on the destination, not over the source.
        auto range = RangeOf(held.destination, r.dest, true, &error);
        if (!range) return Failed("identities", name + ": " + error);
        const WindowsRepoint w = RepointWindows(range->Path(), moves);
        // A problem only fails the step when the volume holds a Windows; otherwise it is ignored.
        if (!w.problem.empty() && w.holdsWindows)
            return Failed("identities", "the Windows on " + name + ": " + NamedAs(w.problem, range->Path(), name));
        if (w.holdsWindows)
            note("the Windows on " + name + " names the copy's partitions (" + std::to_string(w.values) +
                 " drive letters and volume names, " + std::to_string(w.locations) + " recovery locations)");
    }
    // The boot stores: on the EFI system partition (GPT), on the active partition (MBR).
    for (const PlannedPartition& r : state.plan.rows) {
        // Which partition holds the boot stores follows the planned table style; on MBR every
        // active partition is tried.
        const bool system = state.plan.layout.style == TableStyle::kGpt ? PartitionTypeName(state.plan.layout, r.dest) == "EFI system"
                                                                         : r.dest.active;
        if (!system) continue;
        const std::string name = "partition " + std::to_string(r.dest.number);
        auto range = RangeOf(held.destination, r.dest, true, &error);
        if (!range) return Failed("identities", name + ": " + error);
        // Each system partition gets its own scratch tree to take its boot set into and edit
        // there.
        const auto staging = platform::ConfinedTree::Scratch("diskboot", &error);
        if (!staging) return Failed("identities", error);
        if (!TakeBootSet(range->Path(), *staging, &error)) {
            // A partition without a boot set is skipped, not failed; this is told apart from other
            // errors by the error text.
            if (error.find("holds no boot set") != std::string::npos) continue;
            return Failed("identities", "the boot set of " + name + ": " + NamedAs(error, range->Path(), name));
        }
        // The stores are edited where they were taken to; only a boot set
        // with a store that changed goes back (the rest stays untouched).
        int changed = 0;
        std::vector<std::string> files, unread;
        if (!ListFiles(*staging, kSelectAll, &files, &error)) return Failed("identities", "the boot set of " + name + ": " + error);
        for (const std::string& file : files) {
            // The base name after the last slash, upper-cased in ASCII, so "bcd" or "Bcd" are
            // taken as stores too.
            const std::size_t slash = file.rfind('/');
            std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
            for (char& ch : base) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (base != "BCD") continue;
            int n = 0;
            // n is how many elements this store had changed; the total decides whether the set
            // goes back.
            const StoreEditResult result = RepointBootStore(*staging, file, moves, &n);
            changed += n;
            // A store that is no hive names nothing this run could change:
            // it stays as the source had it, and is named.
            if (result == StoreEditResult::kUnreadable || result == StoreEditResult::kNoLoader) unread.push_back(file);
            else if (result != StoreEditResult::kDone)
                return Failed("identities", "the boot store " + file + " of " + name + " cannot be written");
        }
        for (const std::string& store : unread)
            note("the boot store " + store + " on " + name + " cannot be read as a registry hive: it is left as the source had it");
        // With nothing changed the boot set is not placed back, so the partition keeps what the
        // copy gave it.
        if (changed == 0) continue;
        const BootSetResult placed = PlaceBootSet(staging->root(), range->Path(),
                                                  [](platform::ConfinedTree&, const std::string&) { return std::string(); });
        if (!placed.placed)
            return Failed("identities", "the boot set of " + name + ": " + NamedAs(placed.problem, range->Path(), name));
        note("the boot stores on " + name + " name the copy's partitions (" + std::to_string(changed) + " elements)");
    }
    // text may be empty when no line was noted.
    return Done("identities", text);
}

}  // namespace

// The smallest partition, in whole MiB, that a fresh NTFS volume with
// `clusterBytes` clusters must be to take what a copy places on it.
std::uint64_t SmallestNtfs(std::uint64_t recordCount, std::uint64_t dataBytes, std::uint32_t clusterBytes) {
    const std::uint64_t need = SpaceToPlace(recordCount, dataBytes, clusterBytes).Total();
    // Doubles high until a fresh volume of that many MiB has room, keeping low at the last size
    // that lacked it, then binary searches between them. Example: 256 MiB lacks room and 512 has
    // it, so low = 256, high = 512, and the search narrows to the first fitting MiB count above
    // 256.
    std::uint64_t low = 1, high = 1;
    while (FreshVolumeRoom(high * kMiB, clusterBytes) < need) {
        low = high;
        high *= 2;
        // Past 2^40 MiB the search stops and returns the doubled size without narrowing it.
        if (high > (1ull << 40)) return high * kMiB;
    }
    // high always fits, and low never passes the answer; when they meet, high is the least fitting
    // count. If 1 MiB already fits, the loop is skipped and 1 MiB returned.
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (FreshVolumeRoom(mid * kMiB, clusterBytes) >= need) high = mid;
        else low = mid + 1;
    }
    return high * kMiB;
}

DiskHeld::~DiskHeld() {
    // Closes whichever handles are still open; ReleaseDisks marks the destination closed, so it is
    // not closed twice.
    if (source != platform::kInvalidHandle) platform::CloseDevice(source);
    if (destination != platform::kInvalidHandle) platform::CloseDevice(destination);
}

// Example: 1,500,000 bytes gives "2 MiB" (rounded up), 1.5 × 2^30 gives "1.5 GiB", and 0 gives "0
// MiB".
std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (1ull << 40)) std::snprintf(text, sizeof text, "%.1f TiB", static_cast<double>(bytes) / (1ull << 40));
    else if (bytes >= (1ull << 30)) std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
    else std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>((bytes + kMiB - 1) / kMiB));
    return text;
}

const char* CarryName(Carry c) {
    switch (c) {
        case Carry::kNtfsCopy: return "NTFS copy";
        case Carry::kFatRebuild: return "made anew, files copied";
        case Carry::kSectors: return "sector by sector";
        case Carry::kZeros: return "zeros";
    }
    // Reached only for a value outside the four named ones.
    return "";
}

std::unique_ptr<platform::LoopRange> RangeOf(platform::Handle disk, const DiskPartition& p, bool writable, std::string* error) {
    // The range spans the partition's bytes from first sector * 512; writable decides whether it
    // can be written through.
    return platform::LoopRange::Attach(disk, p.firstSector * 512, p.Bytes(), writable, error);
}

std::string NamedAs(std::string text, const std::string& device, const std::string& name) {
    // Each occurrence is replaced, and the search resumes past the inserted name, so a name
    // containing the device path is not replaced again. Example: "/dev/loop7 is busy" with name
    // "partition 2" becomes "partition 2 is busy".
    for (std::size_t at = text.find(device); at != std::string::npos; at = text.find(device, at + name.size()))
        text.replace(at, device.size(), name);
    return text;
}

bool WriteZeros(platform::Handle h, std::uint64_t offset, std::uint64_t length) {
    // The buffer is at most 4 MiB and reused for every chunk; a zero length writes nothing and
    // returns true.
    std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(length, 4 * kMiB), 0);
    for (std::uint64_t done = 0; done < length;) {
        // Example: 10 MiB goes as writes of 4, 4 and 2 MiB; any short write stops with false.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(zeros.size(), length - done));
        if (platform::WriteAt(h, zeros.data(), n, offset + done) != n) return false;
        done += n;
    }
    return true;
}

// Writes the partition's first sector number into the boot sector's hidden-sectors field at 0x1C,
// for a volume now at a new start. A first sector without the 55 AA signature holds no boot
// record: it is left alone and true returned. Only read or write failures give false.
bool RecordStart(platform::Handle disk, const DiskPartition& p) {
    std::uint8_t sector[512];
    const std::uint64_t at = p.firstSector * 512;
    if (platform::ReadAt(disk, sector, sizeof sector, at) != sizeof sector) return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return true;
    const bool fat32 = Le16(sector + 0x16) == 0;  // FAT32 keeps its FAT size further on
    // The FAT32 backup boot sector is also updated, but only when its offset is below 32 and
    // inside the partition; for example 6 means at + 3072. A backup without the signature is
    // skipped.
    const std::uint16_t backup = fat32 ? Le16(sector + 0x32) : 0;
    std::vector<std::uint64_t> places{at};
    if (fat32 && backup != 0 && backup < 32 && backup < p.sectors) places.push_back(at + backup * 512ull);
    for (const std::uint64_t place : places) {
        if (platform::ReadAt(disk, sector, sizeof sector, place) != sizeof sector) return false;
        if (sector[510] != 0x55 || sector[511] != 0xAA) continue;
        // The sector number is cut to 32 bits.
        PutLe32(sector + 0x1C, static_cast<std::uint32_t>(p.firstSector));
        if (platform::WriteAt(disk, sector, sizeof sector, place) != sizeof sector) return false;
    }
    return true;
}

Step SourceDiskStep(const std::string& source, bool force, std::shared_ptr<SourceKey> keyHeld,
                    std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held) {
    struct {
        std::string source;
        bool force;
    } request{source, force};
    return {"source disk", [source] { return "reading the table of " + source; },
            [request, state, held, keyHeld](Operation&, Observer&) {
                 SourceKey& key = *keyHeld;
                 std::string error;
                 // Each check refuses before the next is tried: whole disk, claim, open, size,
                 // table.
                 if (!WholeDisk(request.source, "source", &error)) return Refused("source disk", error);
                 if (!ClaimSource(request.source, "source", &held->claims, &error)) return Refused("source disk", error);
                 held->source = platform::OpenDevice(request.source, true);
                 if (held->source == platform::kInvalidHandle)
                     return Refused("source disk", texts::CannotOpen(request.source, texts::SystemError()));
                 // The logical sector size goes to the planner; the table itself is read in
                 // 512-byte units.
                 held->sourceSector = platform::LogicalSectorBytes(held->source);
                 // Less than one sector can hold no table.
                 if (!platform::DeviceSize(held->source, &state->sourceBytes) || state->sourceBytes < 512)
                     return Refused("source disk", texts::UnknownSize(request.source));
                 std::string why;
                 if (!ReadDiskLayout(ReaderOf(held->source), state->sourceBytes / 512, &state->sourceLayout, &why))
                     return Refused("source disk", request.source + ": " + why);
                 // Rebuilt from empty, so state->sourceFacts holds one entry per partition, in
                 // table order.
                 state->sourceFacts.clear();
                 for (const DiskPartition& p : state->sourceLayout.partitions) {
                     // A read-only range, kept in sourceRanges under the partition number so later
                     // steps read from it.
                     auto range = RangeOf(held->source, p, false, &error);
                     if (!range) return Failed("source disk", error);
                     const std::string name = "partition " + std::to_string(p.number);
                     bool unlocked = false;
                     // A BitLocker volume is unlocked with the given key; on success the opened
                     // volume stays held for the run, and its number goes to inClear, which the
                     // plan and table texts warn about.
                     if (platform::ProbeDevice(range->Path()).type == "BitLocker") {
                         std::string why;
                         auto open = UnlockSource(range->Path(), key, &why);
                         if (open) {
                             held->unlocked.push_back(std::move(open));
                             held->inClear.push_back(p.number);
                             unlocked = true;
                         } else if (key.kind != platform::BitLockerKey::kNone) {
                             return Refused("source disk", request.source + ", " + name + ": " + NamedAs(why, range->Path(), name));
                         }
                     }
                     PartitionFacts f;
                     // ntfs[p.number] makes an entry for every partition, but only an NTFS one is
                     // filled.
                     if (!Inspect(state->sourceLayout, p, range->Path(), request.force, unlocked, &f, &held->ntfs[p.number],
                                  &error))
                         return Refused("source disk", request.source + ", " + error);
                     held->facts.push_back(f);
                     state->sourceFacts.push_back(f);
                     held->sourceRanges[p.number] = std::move(range);
                 }
                 // The secret is wiped once every partition has been inspected.
                 platform::WipeSecret(key.secret);
                 return Done("source disk");
             }};
}

Step DestinationDiskStep(const std::string& destination, std::shared_ptr<DiskCopyState> state,
                         std::shared_ptr<DiskHeld> held) {
    struct {
        std::string destination;
    } request{destination};
    return {"destination disk", nullptr, [request, state, held](Operation&, Observer&) {
                 std::string error;
                 if (!WholeDisk(request.destination, "destination", &error)) return Refused("destination disk", error);
                 if (!ClaimDestination(request.destination, &held->claims, &error)) return Refused("destination disk", error);
                 // The destination is opened with false where the source used true; its failure is
                 // reported as one of opening for writing.
                 held->destination = platform::OpenDevice(request.destination, false);
                 if (held->destination == platform::kInvalidHandle)
                     return Refused("destination disk", texts::CannotOpenForWriting(request.destination, texts::SystemError()));
                 held->destinationSector = platform::LogicalSectorBytes(held->destination);
                 // Unlike the source, no least size is asked for here; the plan judges whether the
                 // copy fits.
                 if (!platform::DeviceSize(held->destination, &state->destinationBytes))
                     return Refused("destination disk", texts::UnknownSize(request.destination));
                 // The name is path and size by default; a listed disk with exactly this path adds
                 // its model and serial when they are known.
                 state->destinationName = request.destination + " (" + SizeText(state->destinationBytes) + ")";
                 for (const platform::DiskInfo& d : platform::ListDisks())
                     if (d.devicePath == request.destination)
                         state->destinationName = request.destination + " (" + (d.model.empty() ? "" : d.model + ", ") +
                                                  (d.serial.empty() ? "" : "serial " + d.serial + ", ") +
                                                  SizeText(state->destinationBytes) + ")";
                 // What it holds now, to be named as what is lost.
                 DiskLayout now;
                 std::string why;
                 // A destination whose table cannot be read adds nothing here, which the question
                 // then words as holding no partition table.
                 if (ReadDiskLayout(ReaderOf(held->destination), state->destinationBytes / 512, &now, &why)) {
                     for (const DiskPartition& p : now.partitions) {
                         // A partition whose range cannot be attached is still listed, by size
                         // alone.
                         auto range = RangeOf(held->destination, p, false, &error);
                         const platform::ProbeResult probe = range ? platform::ProbeDevice(range->Path()) : platform::ProbeResult{};
                         held->destinationHolds.push_back("partition " + std::to_string(p.number) + ": " + SizeText(p.Bytes()) +
                                                          (probe.type.empty() ? "" : ", " + ShownText(probe.type)) +
                                                          (probe.label.empty() ? "" : ", \"" + ShownText(probe.label) + "\""));
                     }
                 }
                 return Done("destination disk");
             }};
}

Step PlanStep(const DiskPlanOptions& options, bool dryRun, const std::string& what, std::shared_ptr<DiskCopyState> state,
              std::shared_ptr<DiskHeld> held) {
    struct {
        DiskPlanOptions options;
        bool dryRun;
    } request{options, dryRun};
    return {"plan", nullptr, [request, what, state, held](Operation&, Observer&) {
                 // Identities are drawn even with --keep-ids; a failed draw refuses only when they
                 // would be used.
                 const NewIds ids = DrawIds(state->sourceLayout.partitions.size());
                 if (!request.options.keepIds && ids.partitions.size() != state->sourceLayout.partitions.size())
                     return Failed("plan", "the system gives no random bytes for the new disk's identities");
                 // The plan rests on both sector sizes and on the facts gathered by the source
                 // step.
                 state->plan = PlanDisk(state->sourceLayout, held->sourceSector, held->facts, state->destinationBytes,
                                        held->destinationSector, request.options, ids);
                 if (!state->plan.ok) return Refused("plan", state->plan.refusal);
                 // The table that will be written last is made now: one it
                 // could not write is refused before anything is written.
                 std::vector<SectorWrite> writes;
                 std::string why;
                 if (!RenderDiskLayout(state->plan.layout, &writes, &why))
                     return Refused("plan", "the new table cannot be written: " + why);
                 std::string text = "the plan for " + state->destinationName + ":\n" + PlanTable(state->plan);
                 if (request.options.keepIds)
                     text += "every identity of the source disk is kept (--keep-ids): the two disks must not be attached "
                             "together afterwards";
                 else
                     text += "the " + what + " gets a new disk " +
                             std::string(state->plan.layout.style == TableStyle::kGpt ? "GUID and new partition GUIDs"
                                                                                       : "signature");
                 for (int n : held->inClear)
                     text += "\npartition " + std::to_string(n) +
                             " is a BitLocker volume opened with the key: its copy is NOT encrypted";
                 // dryRun only adds this note to the text.
                 if (request.dryRun) text += "\n(--dry-run: nothing was written)";
                 return Done("plan", text);
             }};
}

Step QuestionStep(const std::string& destination, std::function<bool(const std::string&)> confirm,
                  std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held) {
    struct {
        std::string destination;
        std::function<bool(const std::string&)> confirm;
    } request{destination, std::move(confirm)};
    return {"question", nullptr, [request, state, held](Operation&, Observer&) {
                 std::string question = "Everything on " + state->destinationName + " will be lost";
                 if (held->destinationHolds.empty()) question += " (it holds no partition table now).";
                 else question += ":";
                 for (const std::string& line : held->destinationHolds) question += "\n  " + line;
                 // An unset confirm refuses just as an answer of no does.
                 if (!request.confirm || !request.confirm(question))
                     return Refused("question", "nothing was written: the copy onto " + request.destination + " was not confirmed");
                 return Done("question");
             }};
}

Step ClearStep(std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held) {
    return {"clear", nullptr, [state, held](Operation& o, Observer&) {
                 // No table until the copy is whole: whatever stops it leaves
                 // a disk that shows no partition.
                 o.NoteDestinationWritten();
                 // Each area a table could take on a disk of this many sectors is zeroed for the
                 // length of its write, then synced so no old table survives below the copies.
                 for (const SectorWrite& w : TableAreas(state->destinationBytes / 512))
                     if (!WriteZeros(held->destination, w.lba * 512, w.bytes.size()))
                         return Failed("clear", "the table areas cannot be cleared: " + texts::SystemError());
                 if (!platform::SyncDevice(held->destination))
                     return Failed("clear", "the table areas cannot be cleared: " + texts::SystemError());
                 return Done("clear");
             }};
}

Step IdentitiesStep(std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held) {
    // It edits what the partition copies placed on the destination, so it comes after them and
    // before the table.
    return {"identities", nullptr, [state, held](Operation&, Observer&) { return RepointIdentities(*state, *held); }};
}

Step TableStep(std::string finished, std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held) {
    return {"table", nullptr, [finished, state, held](Operation&, Observer&) {
                 std::vector<SectorWrite> writes;
                 std::string why;
                 // Rendered again from the plan PlanStep already rendered; failing here fails
                 // rather than refuses, since the disk has been written.
                 if (!RenderDiskLayout(state->plan.layout, &writes, &why)) return Failed("table", why);
                 // The first sector (the MBR, or the protective MBR of a GPT)
                 // last: until it is there, no tool sees a table.
                 std::stable_sort(writes.begin(), writes.end(),
                                  [](const SectorWrite& a, const SectorWrite& b) { return a.lba != 0 && b.lba == 0; });
                 for (const SectorWrite& w : writes) {
                     // A sync before sector 0 makes every other write reach the disk first.
                     if (w.lba == 0 && !platform::SyncDevice(held->destination))
                         return Failed("table", "the table cannot be written: " + texts::SystemError());
                     // A short write fails the step like an error does.
                     if (platform::WriteAt(held->destination, w.bytes.data(), static_cast<std::uint32_t>(w.bytes.size()),
                                           w.lba * 512) != w.bytes.size())
                         return Failed("table", "the table cannot be written: " + texts::SystemError());
                 }
                 if (!platform::SyncDevice(held->destination))
                     return Failed("table", "the table cannot be written: " + texts::SystemError());
                 std::string text = finished;
                 for (int n : held->inClear)
                     text += "\npartition " + std::to_string(n) + " of the copy is NOT encrypted (BitLocker was opened to copy it)";
                 return Done("table", text);
             }};
}

void ReleaseDisks(const OperationResult& result, DiskHeld& held, const std::string& destination) {
    // Counts as written only when the run succeeded and its last step was "table"; a dry run, a
    // refusal or a failure leaves the system's view as it was.
    const bool tableWritten = result.Succeeded() && !result.steps.empty() && result.steps.back().step == "table";
    // Claims are released whatever the result, even when no destination was opened.
    held.claims.Release();
    if (held.destination == platform::kInvalidHandle) return;
    // A disk the system knows learns its new partitions (once nothing of
    // this run holds it alone any more).
    if (tableWritten && !platform::RereadPartitionTable(held.destination))
        Log().Less("the system did not read the new table of %s again", destination.c_str());
    // Closed here and marked invalid, so ~DiskHeld skips it.
    platform::CloseDevice(held.destination);
    held.destination = platform::kInvalidHandle;
}

std::string PlanTable(const DiskPlan& plan, const std::vector<std::string>& letters) {
    (void)letters;
    std::string out;
    char line[256];
    // Columns have fixed widths; snprintf cuts any row longer than 255 characters.
    std::snprintf(line, sizeof line, "%-3s %-20s %-16s %-16s %10s %10s %10s  %s\n", "#", "type", "label", "file system",
                  "source", "used", "new size", "carried as");
    out += line;
    for (const PlannedPartition& r : plan.rows) {
        // The label is cut to 16 bytes before it is shown; an empty file system shows as "-".
        std::snprintf(line, sizeof line, "%-3d %-20s %-16s %-16s %10s %10s %10s  %s\n", r.dest.number,
                      PartitionTypeName(plan.layout, r.dest).c_str(), ShownText(r.facts.label.substr(0, 16)).c_str(),
                      r.facts.fileSystem.empty() ? "-" : ShownText(r.facts.fileSystem).c_str(), SizeText(r.source.Bytes()).c_str(),
                      SizeText(r.facts.usedBytes).c_str(), SizeText(r.dest.Bytes()).c_str(), CarryName(r.carry));
        out += line;
    }
    // Skipped partitions have no row and are listed after the table.
    for (int n : plan.skipped) out += "partition " + std::to_string(n) + " is left out (--skip)\n";
    return out;
}

std::string LayoutTable(const DiskLayout& layout, const std::vector<PartitionFacts>& facts, const std::vector<Carry>& carries) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-3s %-20s %-16s %-16s %10s %10s  %s\n", "#", "type", "label", "file system", "size",
                  "used", "carried as");
    out += line;
    for (std::size_t i = 0; i < layout.partitions.size(); ++i) {
        const DiskPartition& p = layout.partitions[i];
        // Facts and carries pair with partitions by index; missing entries give blank columns and
        // an empty carry.
        const PartitionFacts f = i < facts.size() ? facts[i] : PartitionFacts{};
        std::snprintf(line, sizeof line, "%-3d %-20s %-16s %-16s %10s %10s  %s\n", p.number,
                      PartitionTypeName(layout, p).c_str(), ShownText(f.label.substr(0, 16)).c_str(),
                      f.fileSystem.empty() ? "-" : ShownText(f.fileSystem).c_str(), SizeText(p.Bytes()).c_str(),
                      SizeText(f.usedBytes).c_str(), i < carries.size() ? CarryName(carries[i]) : "");
        out += line;
    }
    return out;
}

}  // namespace tav::ops
