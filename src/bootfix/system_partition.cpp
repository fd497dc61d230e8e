#include "bootfix/system_partition.h"

#include <vector>

#include "device/partition_table.h"
#include "device/sector_device.h"
#include "platform/disks.h"

namespace tav {
namespace {

// The first FAT partition of the disk (a GPT disk's EFI system partition).
std::string FirstFatPartition(const platform::DiskInfo& disk) {
    for (const platform::PartitionInfo& p : platform::ListPartitions(disk))
        if (platform::ProbeDevice(p.devicePath).type == "vfat") return p.devicePath;
    return {};
}

}  // namespace

SystemPartition ChooseSystemPartition(const std::string& destination, bool restore) {
    SystemPartition s;
    PartitionOnDisk on;
    if (!ReadPartitionOnDisk(destination, &on, &s.why)) return s;
    s.gpt = on.gpt;
    const platform::PartitionOwner* owner = &on.owner;
    const std::vector<PartitionEntry>& table = on.table;
    const std::vector<platform::PartitionInfo> parts = platform::ListPartitions(owner->disk);
    auto kindOf = [&](const platform::PartitionInfo& p) {
        for (const PartitionEntry& e : table)
            if (e.AbsoluteStart() == p.start512) return static_cast<int>(e.kind);
        return -1;
    };
    if (s.gpt) {
        s.path = FirstFatPartition(owner->disk);
        if (s.path.empty())
            s.why = "the GPT disk " + owner->disk.devicePath + " has no FAT partition (EFI system partition) to start from";
        return s;
    }
    if (restore) {
        const std::uint32_t n = owner->partition.number;
        if (n < 4 || (n == 4 && parts.size() < 5)) {
            s.path = destination;
            return s;
        }
        for (const platform::PartitionInfo& p : parts)
            if (p.number == 1) s.path = p.devicePath;
    } else if (kindOf(owner->partition) == kPrimary) {
        s.path = destination;
    } else {
        for (const platform::PartitionInfo& p : parts)
            if (kindOf(p) == kPrimary) {
                s.path = p.devicePath;
                break;
            }
    }
    if (s.path.empty()) s.why = "the MBR disk " + owner->disk.devicePath + " has no primary partition to start from";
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
