/*
 * Picks the partition a copied Windows will start from, and finds the one a working disk starts
 * from. Both read the volume's disk and table through ReadPartitionOnDisk; a failure there returns
 * with only `why` set. Table entries are matched to the system's partition list by start sector.
 * ChooseSystemPartition passes candidates through the caller's check. A refusal leaves no path,
 * sets turnedDown, and gives the reason.
 */
#include "bootfix/system_partition.h"

#include <vector>

#include "device/partition_table.h"
#include "device/sector_device.h"
#include "platform/disks.h"

namespace tav {
namespace {

// The first FAT partition of the disk (a GPT disk's EFI system partition).
std::string FirstFatPartition(const platform::DiskInfo& disk) {
    // Probed in list order; the first whose filesystem type reads "vfat" is taken.
    for (const platform::PartitionInfo& p : platform::ListPartitions(disk))
        if (platform::ProbeDevice(p.devicePath).type == "vfat") return p.devicePath;
    return {};
}

}  // namespace

SystemPartition ChooseSystemPartition(const std::string& destination, bool restore,
                                      const SystemPartitionCheck& unusable) {
    SystemPartition s;
    PartitionOnDisk on;
    if (!ReadPartitionOnDisk(destination, &on, &s.why)) return s;
    s.gpt = on.gpt;
    const platform::PartitionOwner* owner = &on.owner;
    const std::vector<PartitionEntry>& table = on.table;
    const std::vector<platform::PartitionInfo> parts = platform::ListPartitions(owner->disk);
    // The kind of the table entry starting where the partition does; -1 when none does, which
    // never equals kPrimary.
    auto kindOf = [&](const platform::PartitionInfo& p) {
        for (const PartitionEntry& e : table)
            if (e.AbsoluteStart() == p.start512) return static_cast<int>(e.kind);
        return -1;
    };
    // With no check given, every partition is allowed.
    auto why = [&](const std::string& path) { return unusable ? unusable(path) : std::string(); };
    // The one partition the rule names, taken only when the check allows it.
    auto take = [&](const std::string& path) {
        const std::string no = why(path);
        if (no.empty()) s.path = path;
        else {
            s.why = "the system partition " + path + " cannot take the boot set: " + no;
            s.turnedDown = true;
        }
        return s;
    };
    if (s.gpt) {
        const std::string esp = FirstFatPartition(owner->disk);
        if (esp.empty()) {
            s.why = "the GPT disk " + owner->disk.devicePath + " has no FAT partition (EFI system partition) to start from";
            return s;
        }
        return take(esp);
    }
    if (restore) {
        const std::uint32_t n = owner->partition.number;
        // Partition 4 on a disk listing four partitions is taken itself. With five listed, or
        // numbers from 5 up, partition 1 is taken. With no partition numbered 1, the final message
        // follows.
        if (n < 4 || (n == 4 && parts.size() < 5)) return take(destination);
        for (const platform::PartitionInfo& p : parts)
            if (p.number == 1) return take(p.devicePath);
    } else if (kindOf(owner->partition) == kPrimary) {
        return take(destination);
    } else {
        // A logical destination starts from a primary partition beside it:
        // the first one the check allows.
        std::string turnedDown;
        // Primary partitions are tried in list order, and each refusal's reason is joined to the
        // others with "; ".
        for (const platform::PartitionInfo& p : parts) {
            if (kindOf(p) != kPrimary) continue;
            const std::string no = why(p.devicePath);
            if (no.empty()) {
                s.path = p.devicePath;
                return s;
            }
            turnedDown += (turnedDown.empty() ? "" : "; ") + no;
        }
        if (!turnedDown.empty()) {
            s.turnedDown = true;
            s.why = "no primary partition of the MBR disk " + owner->disk.devicePath + " can take the boot set (" +
                    turnedDown + ")";
            return s;
        }
    }
    // Reached when a restore finds no partition 1, or a logical destination has no primary
    // partition beside it.
    s.why = "the MBR disk " + owner->disk.devicePath + " has no primary partition to start from";
    return s;
}

SystemPartition StartingPartition(const std::string& volume) {
    SystemPartition s;
    PartitionOnDisk on;
    if (!ReadPartitionOnDisk(volume, &on, &s.why)) return s;
    s.gpt = on.gpt;
    const platform::PartitionOwner* owner = &on.owner;
    const std::vector<PartitionEntry>& table = on.table;
    if (s.gpt) {
        s.path = FirstFatPartition(owner->disk);
    } else {
        for (const platform::PartitionInfo& p : platform::ListPartitions(owner->disk)) {
            for (const PartitionEntry& e : table)
                if (e.kind == kPrimary && e.Active() && e.AbsoluteStart() == p.start512) s.path = p.devicePath;
            if (!s.path.empty()) break;
        }
    }
    if (!s.path.empty()) return s;
    s.why = owner->disk.devicePath + (s.gpt ? " has no FAT partition" : " has no active partition");
    return s;
}

}  // namespace tav
