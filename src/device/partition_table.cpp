/*
 * Reads and edits a disk's partition table through 512-byte sector reads: the MBR's four slots,
 * the chain of extended boot records behind an extended container, or a GPT when the MBR is
 * protective. ParsePartitionTable works on any SectorReader; the SectorDevice wrappers build one
 * with ReaderOf and take the disk's size from DiskSectors. WriteActiveFlag rewrites only sector
 * 0's boot indicators, and SetActivePartition finds the disk and slot behind a partition path
 * before calling it.
 */
#include "device/partition_table.h"

#include <cstring>
#include <set>

#include "log/logger.h"
#include "platform/byte_order.h"
#include "platform/utf16.h"
#include "platform/device_io.h"
#include "platform/disks.h"
#include "platform/drive_table.h"

namespace tav {
namespace {

constexpr std::uint32_t kMbrSlots = 4;
constexpr std::uint32_t kSlotOffset = 0x1BE;
constexpr std::uint8_t kProtectiveType = 0xEE;
constexpr int kMaxLogical = 256;
constexpr std::uint32_t kMaxGptEntries = 4096;
constexpr std::uint32_t kMaxGptEntrySize = 4096;

bool HasSignature(const std::uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool Protective(const std::uint8_t* mbr) {
    const std::uint8_t* slot0 = mbr + kSlotOffset;
    // Only the first slot is looked at: that type, starting at sector 1.
    return slot0[4] == kProtectiveType && Le32(slot0 + 8) == 1;
}

// The primary slots of `mbr`; the extended container's entry goes to
// `extended`. When `activate` is given, the boot indicators are rewritten.
int ParseMbrSlots(std::uint8_t* mbr, std::vector<PartitionEntry>& out, std::array<std::uint8_t, 16>& extended,
                  int activate) {
    // Every slot not of an extended type is appended, empty ones included. When several are
    // extended, the last is kept. With activate at -1 the result is kTableBadSlot, so readers only
    // compare it against kTableGpt.
    extended.fill(0);
    if (Protective(mbr)) return kTableGpt;
    for (std::uint32_t i = 0; i < kMbrSlots; ++i) {
        std::uint8_t* slot = mbr + kSlotOffset + 16 * i;
        if (IsExtendedType(slot[4])) {
            std::memcpy(extended.data(), slot, 16);
        } else {
            PartitionEntry e;
            std::memcpy(e.entry.data(), slot, 16);
            e.kind = kPrimary;
            e.slot = static_cast<int>(i);
            out.push_back(e);
        }
        // 0x80 on the chosen slot and 0x00 on the others, container included, in the caller's
        // buffer; nothing is written here.
        if (activate >= 0) slot[0] = static_cast<int>(i) == activate ? 0x80 : 0x00;
    }
    return activate >= 0 && activate < static_cast<int>(kMbrSlots) ? kTableOk : kTableBadSlot;
}

int ParseLogical(const SectorReader& read, std::uint64_t diskSectors, std::uint64_t extendedStart,
                 std::vector<PartitionEntry>& out) {
    // An MBR without an extended slot leaves `extended` zero-filled, so its start arrives here as
    // 0.
    if (extendedStart == 0) return kTableOk;
    std::set<std::uint64_t> seen;
    std::uint64_t current = extendedStart;
    std::uint8_t ebr[512];
    for (int n = 0;; ++n) {
        // The chain stops at 256 records, at a sector past the disk or at one already visited, so
        // a looping chain ends in kTableEbrFailed.
        if (n >= kMaxLogical || current >= diskSectors || !seen.insert(current).second) return kTableEbrFailed;
        if (!read(current, 1, ebr) || !HasSignature(ebr)) return kTableEbrFailed;
        PartitionEntry e;
        std::memcpy(e.entry.data(), ebr + kSlotOffset, 16);
        e.kind = kLogical;
        // Each record's first slot counts from the record itself, which AbsoluteStart adds back;
        // an entry of type 0 is kept but not bounds-checked.
        e.tableLba = current;
        if (e.Type() != 0 && e.AbsoluteStart() + e.SectorCount() > diskSectors) return kTableOutsideDisk;
        out.push_back(e);
        // The second slot's start field (0x1CE + 8), counted from the container's start: a
        // container at 2048 with a link of 4096 puts the next record at 6144.
        const std::uint32_t next = Le32(ebr + 0x1D6);
        if (next == 0) return kTableOk;
        current = extendedStart + next;
    }
}

int ParseGpt(const SectorReader& read, std::uint64_t diskSectors, std::vector<PartitionEntry>& out) {
    std::uint8_t header[512];
    if (!read(1, 1, header)) return kTableReadFailed;
    if (Le32(header) != 0x20494645 || Le32(header + 4) != 0x54524150) return kTableNoGptSignature;
    const std::uint64_t arrayLba = Le64(header + 0x48);
    const std::uint32_t count = Le32(header + 0x50);
    const std::uint32_t size = Le32(header + 0x54);
    if (count == 0 || count > kMaxGptEntries || size < 128 || size > kMaxGptEntrySize || size % 8 != 0)
        return kTableGptInvalid;
    // Rounded up to whole sectors: 128 entries of 128 bytes give 16384 bytes, 32 sectors.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(count) * size + 511) / 512 * 512;
    // The array must lie after the header and end inside the disk; the subtraction runs only once
    // arrayLba < diskSectors holds, so it cannot wrap.
    if (arrayLba < 2 || arrayLba >= diskSectors || bytes / 512 > diskSectors - arrayLba) return kTableGptInvalid;
    std::vector<std::uint8_t> array;
    // The checks above cap the array at 4096 entries of 4096 bytes, 16 MiB; a failed allocation
    // becomes a code instead of an exception.
    try {
        array.resize(bytes);
    } catch (...) {
        return kTableAllocFailed;
    }
    if (!read(arrayLba, static_cast<std::uint32_t>(bytes / 512), array.data())) return kTableReadFailed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* raw = array.data() + static_cast<std::size_t>(i) * size;
        PartitionEntry e;
        // 88 bytes reach the end of what GptName reads: 16 UTF-16 units from 0x38, and 0x38 + 32 =
        // 88.
        std::memcpy(e.entry.data(), raw, 88);
        e.kind = kGpt;
        // Entries with both LBAs zero are unused; a reversed range or one ending past the disk
        // fails the whole table.
        if (e.FirstLba() == 0 && e.LastLba() == 0) continue;
        if (e.FirstLba() > e.LastLba() || e.LastLba() >= diskSectors) return kTableOutsideDisk;
        out.push_back(e);
    }
    return kTableOk;
}

// Tables count 512-byte sectors from the disk's first byte, whatever the
// device took for a boot sector when it was opened (the boot code of an MBR
// read as one gives a sector size of its own).
SectorReader ReaderOf(SectorDevice& device) {
    return [&device](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        // A count above UINT32_MAX / 512 would wrap count * 512 in 32 bits, and a larger lba would
        // wrap the byte offset. The lambda holds the device by reference and must not outlive it.
        if (count == 0 || count > UINT32_MAX / 512 || lba > UINT64_MAX / 512) return false;
        return platform::ReadAt(device.Handle(), out, count * 512, lba * 512) == count * 512;
    };
}

std::uint64_t DiskSectors(SectorDevice& device) {
    std::uint64_t bytes = 0;
    // 0 when the size cannot be learnt, which ParsePartitionTable answers with kTableReadFailed.
    return platform::DeviceSize(device.Handle(), &bytes) ? bytes / 512 : 0;
}

}  // namespace

bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::uint32_t PartitionEntry::StartLba() const { return Le32(entry.data() + 8); }
std::uint32_t PartitionEntry::SectorCount() const { return Le32(entry.data() + 12); }
// GPT LBAs are absolute; MBR starts count from the sector holding their table.
std::uint64_t PartitionEntry::AbsoluteStart() const { return kind == kGpt ? FirstLba() : tableLba + StartLba(); }
std::uint64_t PartitionEntry::FirstLba() const { return Le64(entry.data() + 0x20); }
std::uint64_t PartitionEntry::LastLba() const { return Le64(entry.data() + 0x28); }

std::string PartitionEntry::GptName() const { return Utf16LeToUtf8(entry.data() + 0x38, 16); }

int ParsePartitionTable(const SectorReader& read, std::uint64_t diskSectors, std::vector<PartitionEntry>& out) {
    std::uint8_t mbr[512] = {};
    if (diskSectors == 0 || !read(0, 1, mbr)) return kTableReadFailed;
    if (!HasSignature(mbr)) return kTableNoSignature;
    std::array<std::uint8_t, 16> extended{};
    // The GPT path drops whatever `out` held, while the MBR path appends to it.
    if (ParseMbrSlots(mbr, out, extended, -1) == kTableGpt) {
        out.clear();
        const int gpt = ParseGpt(read, diskSectors, out);
        return gpt == kTableOk ? kTableGpt : gpt;
    }
    // Summed in 64 bits: a start of 0xFFFFFFFF plus 2 sectors would wrap in 32 bits and pass.
    for (const PartitionEntry& e : out)
        if (e.Type() != 0 && static_cast<std::uint64_t>(e.StartLba()) + e.SectorCount() > diskSectors)
            return kTableOutsideDisk;
    PartitionEntry ext;
    std::memcpy(ext.entry.data(), extended.data(), 16);
    if (IsExtendedType(ext.Type()) && static_cast<std::uint64_t>(ext.StartLba()) + ext.SectorCount() > diskSectors)
        return kTableOutsideDisk;
    return ParseLogical(read, diskSectors, ext.StartLba(), out);
}

int ReadPartitionTable(SectorDevice& device, std::vector<PartitionEntry>& out) {
    if (!device.IsOpen()) return kTableNotOpen;
    std::uint8_t mbr[512];
    if (device.ReadPointData(mbr, 512, 0) != 512) return kTableShortRead;
    std::vector<PartitionEntry> primaries;
    // Fills the array device.ExtendedEntry() refers to with the extended slot; the slots are
    // parsed again below.
    if (HasSignature(mbr)) ParseMbrSlots(mbr, primaries, device.ExtendedEntry(), -1);
    return ParsePartitionTable(ReaderOf(device), DiskSectors(device), out);
}

int ParseMbr(SectorDevice& device, std::uint8_t* mbr, std::vector<PartitionEntry>& out, int activate) {
    return ParseMbrSlots(mbr, out, device.ExtendedEntry(), activate);
}

int ReadLogicalPartitions(SectorDevice& device, std::uint64_t extendedStart, std::vector<PartitionEntry>& out) {
    if (!device.IsOpen()) return kTableNotOpen;
    return ParseLogical(ReaderOf(device), DiskSectors(device), extendedStart, out);
}

int ReadGptEntries(SectorDevice& device, std::vector<PartitionEntry>& out) {
    if (!device.IsOpen()) return kTableNotOpen;
    return ParseGpt(ReaderOf(device), DiskSectors(device), out);
}

int WriteActiveFlag(SectorDevice& device, int slot) {
    if (!device.IsOpen()) return kTableNotOpen;
    std::uint8_t mbr[512] = {};
    if (device.ReadPointData(mbr, 512, 0) != 512) return kTableShortRead;
    if (!HasSignature(mbr)) return kTableNoSignature;
    if (Protective(mbr)) return kTableGpt;
    if (slot < 0 || slot >= static_cast<int>(kMbrSlots)) return kTableBadSlot;
    const std::uint8_t type = mbr[kSlotOffset + 16 * slot + 4];
    if (type == 0 || IsExtendedType(type)) return kTableBadSlot;  // an empty slot or the container
    std::vector<PartitionEntry> scratch;
    // With `slot` already range-checked, ParseMbrSlots sets the indicators in `mbr` and returns
    // kTableOk.
    const int code = ParseMbr(device, mbr, scratch, slot);
    if (code != kTableOk) return code;
    // The volume is unlocked whether the write succeeds or not; the byte count then decides the
    // result, after the sync.
    if (device.LockVolume() != kDeviceOk) return kTableLockFailed;
    const std::uint32_t written = device.WritePointData(mbr, 512, 0);
    platform::SyncDevice(device.Handle());
    device.UnlockVolume();
    device.UpdateDiskProperties();
    return written == 512 ? kTableOk : kTableShortWrite;
}

int ReadDiskPartitions(SectorDevice& device, std::vector<PartitionEntry>& out, bool* gpt) {
    *gpt = false;
    int code = ReadPartitionTable(device, out);
    // The GPT is read again through ReadGptEntries, whose kTableOk replaces kTableGpt; `*gpt`
    // marks the kind.
    if (code == kTableGpt) {
        out.clear();
        code = ReadGptEntries(device, out);
        *gpt = true;
    }
    return code;
}

bool ReadPartitionOnDisk(const std::string& partition, PartitionOnDisk* out, std::string* why) {
    const auto owner = platform::FindPartition(partition);
    if (!owner) {
        *why = partition + " is not a partition of a disk";
        return false;
    }
    out->owner = *owner;
    SectorDevice disk;
    if (disk.InitDiskPath(owner->disk.devicePath, true) != kDeviceOk ||
        ReadDiskPartitions(disk, out->table, &out->gpt) != kTableOk) {
        *why = "the partition table of " + owner->disk.devicePath + " cannot be read";
        return false;
    }
    return true;
}

int SetActivePartition(const std::string& partitionPath) {
    // Opened only to learn that it can be; the handle is closed at once.
    platform::Handle h = platform::OpenDevice(partitionPath, true);
    if (h == platform::kInvalidHandle) {
        Log().Less("When setting active partition,open %s failed,error=0x%x", partitionPath.c_str(), platform::LastError());
        return -1;
    }
    platform::CloseDevice(h);
    const auto owner = platform::FindPartition(partitionPath);
    if (!owner) {
        Log().Less("When setting active partition,get disk %s information failed,error=0x%x", partitionPath.c_str(), 0x15u);
        return -2;
    }
    const std::vector<platform::DiskInfo> disks = platform::ListDisks();
    int number = -1;
    // The drive number is the owner disk's index in ListDisks; with several matching names the
    // last wins.
    for (std::size_t i = 0; i < disks.size(); ++i)
        if (disks[i].name == owner->disk.name) number = static_cast<int>(i);
    SectorDevice drive;
    if (number < 0 || drive.OpenPhysicalDrive(number) != kDeviceOk) {
        Log().Less("when copy BCD,DeviceIoControl 1 failed , error=0x%x path:%s", 0x15u, partitionPath.c_str());
        return -3;
    }
    std::vector<PartitionEntry> list;
    ReadPartitionTable(drive, list);
    for (const PartitionEntry& e : list) {
        // Matched by absolute start against the partition's start in 512-byte sectors; no match
        // ends in -4.
        if (e.AbsoluteStart() != owner->partition.start512) continue;
        // Only a primary slot carries a boot indicator, so logical and GPT entries give -5.
        if (e.kind != kPrimary) {
            Log().Less("set :%s active fail ! (a %s partition cannot be active)", partitionPath.c_str(),
                       e.kind == kLogical ? "logical" : "GPT");
            return -5;
        }
        const int code = WriteActiveFlag(drive, e.slot);
        Log().Less("set :%s part : %d active", partitionPath.c_str(), e.slot);
        return code;
    }
    Log().Less("set :%s active fail !", partitionPath.c_str());
    return -4;
}

}  // namespace tav
