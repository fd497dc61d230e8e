/*
 * Builds the list of fixed-disk volumes, then refines it in passes. BuildVolumeList walks the
 * system's disks and skips removable, optical and rescue-media disks and extended containers. It
 * hands each remaining partition, or each table-less disk that carries a file system, to
 * FillVolume. FillVolume probes the device, binds a free drive letter, reads sizes and NTFS or
 * BitLocker details, and records the partition style. RefreshInventory clears the drive-letter
 * table, builds the list, then runs ClassifyMbrVolumes, MarkGptFatVolumes and MarkSystemVolume in
 * that order.
 */
#include "inventory/volume_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/partition_table.h"
#include "device/sector_device.h"
#include "inventory/rescue_media.h"
#include "log/logger.h"
#include "ntfs/boot_sector.h"
#include "ntfs/free_space.h"
#include "ntfs/hibernation.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device_io.h"
#include "platform/disks.h"
#include "platform/drive_table.h"
#include "platform/volume_files.h"

namespace tav {
namespace {

std::string FileSystemName(const platform::ProbeResult& p) {
    if (p.type == "ntfs") return "NTFS";
    // For vfat the probe's version (for example "FAT32") is used when present; any unlisted type
    // passes through unchanged.
    if (p.type == "vfat") return p.version.empty() ? "FAT" : p.version;
    if (p.type == "exfat") return "exFAT";
    return p.type;
}

// The serial number as Windows shows it: the low 32 bits of NTFS's 64-bit
// serial, FAT's volume id.
std::uint32_t SerialNumber(const platform::ProbeResult& p) {
    std::string hex;
    for (char c : p.uuid)
        if (c != '-') hex.push_back(c);
    // Dashes are dropped, so a FAT id "1234-ABCD" becomes 0x1234ABCD. Over 16 hex digits cannot
    // fit in 64 bits, so such ids, like a full UUID, give 0, as does an empty one.
    if (hex.empty() || hex.size() > 16) return 0;
    return static_cast<std::uint32_t>(std::strtoull(hex.c_str(), nullptr, 16));
}

// The caller sets volumeName and devicePath; start512 is the partition's start in 512-byte units.
// Fields readable without opening the device are set first, so an unopenable volume still carries
// its label, letter, size, disk and partition number, and is marked kStyleUnopenable.
void FillVolume(VolumeEntry& v, const platform::DiskInfo& disk, std::int32_t diskNumber, std::uint32_t partitionNumber,
                std::uint64_t start512, std::uint64_t bytes) {
    const platform::ProbeResult probe = platform::ProbeDevice(v.devicePath);
    v.label = probe.label;
    v.fileSystemName = FileSystemName(probe);
    v.serialNumber = SerialNumber(probe);
    // Any recognised file system gets a 255-byte name limit; an unknown one keeps 0.
    v.maxComponentLength = probe.type.empty() ? 0 : 255;
    // A letter is bound only when one is free; otherwise rootPath stays empty.
    const char16_t letter = platform::FreeDriveLetter();
    if (letter != 0) {
        platform::BindDriveLetter(letter, v.devicePath);
        v.rootPath = std::string(1, static_cast<char>(letter)) + ":\\";
    }
    v.totalBytes = bytes;
    // The disk's number and the partition's place are known from the
    // system's list, whether or not the device opens.
    v.diskNumber = diskNumber;
    v.partitionNumber = partitionNumber;
    // Converts to the disk's own sectors: a start of 2048 on a disk with 4096-byte sectors gives
    // 2048*512/4096 = 256.
    v.startSector = start512 * 512 / disk.logicalSectorBytes;
    const std::string mountPoint = platform::MountPointOf(v.devicePath);
    if (!mountPoint.empty()) platform::MountedFreeBytes(mountPoint, &v.freeBytesAvailable, &v.totalFreeBytes);
    // This open only tests access; the handle is closed at once and the device reopened below
    // through SectorDevice.
    platform::Handle h = platform::OpenDevice(v.devicePath, true);
    if (h == platform::kInvalidHandle) {
        Log().Less("get partition %s disk fail,error=0x%x", v.volumeName.c_str(), platform::LastError());
        v.partitionStyle = kStyleUnopenable;
        return;
    }
    platform::CloseDevice(h);
    v.deviceType = 7;

    SectorDevice dev;
    // An NTFS boot sector yields the cluster size, and a BitLocker one renames the file system and
    // records its lock state. Anything else leaves bytesPerCluster at 0.
    if (dev.InitDiskPath(v.devicePath, true) == kDeviceOk && IsNtfsBootSector(dev.BootSector())) {
        v.bytesPerCluster = static_cast<std::uint32_t>(ClusterBytes(ReadGeometry(dev.BootSector())));
    } else if (dev.IsOpen() && IsBitLockerBootSector(dev.BootSector())) {
        v.fileSystemName = "BitLocker";
        v.bitLocker = BitLockerLockOf(v.devicePath);
    } else {
        Log().Less("When get volume info,read disk cluster info error=0x%x", 0x1u);
    }
    dev.Close();

    // Only unmounted NTFS is read directly, for free bytes and the hibernation state. hibernated
    // stays 0 if MFT record zero fails to load.
    if (mountPoint.empty() && v.fileSystemName == "NTFS") {
        std::uint64_t free = 0;
        if (NtfsFreeBytes(v.devicePath, &free)) v.freeBytesAvailable = v.totalFreeBytes = free;
        NtfsVolume volume;
        if (volume.device.InitDiskPath(v.devicePath, true) == kDeviceOk && LoadMftRecordZero(volume) == NtfsStatus::kOk)
            v.hibernated = IsHibernated(volume) ? 1 : 0;
    }
    v.partitionStyle = QueryDiskPartitionStyle(diskNumber, v.devicePath);
}

}  // namespace

// kNotBitLocker, like any value outside the enum, gives the empty string.
const char* BitLockerLockName(BitLockerLock lock) {
    switch (lock) {
        case BitLockerLock::kLocked: return "locked";
        case BitLockerLock::kUnlocked: return "unlocked";
        case BitLockerLock::kUnreadable: return "unreadable";
        case BitLockerLock::kNotBitLocker: break;
    }
    return "";
}

// Any other value, kStyleQueryFailed included, reads "unknown".
const char* PartitionStyleName(std::int32_t style) {
    switch (style) {
        case kStyleMbr: return "MBR";
        case kStyleGpt: return "GPT";
        case kStyleNone: return "none";
        case kStyleUnopenable: return "no access";
        default: return "unknown";
    }
}

void BuildVolumeList(std::vector<VolumeEntry>& list) {
    const std::vector<platform::DiskInfo> disks = platform::ListDisks();
    // The rescue media this system started from holds no volume to offer.
    const std::vector<std::string> media = RescueMediaDisks(RescueMediaId());
    // n, the disk's place in ListDisks' order, becomes diskNumber even though skipped disks are
    // counted. This keeps it equal to the index OpenPhysicalDrive takes below and the one
    // ClassifyMbrVolumes looks up.
    for (std::size_t n = 0; n < disks.size(); ++n) {
        const platform::DiskInfo& disk = disks[n];
        if (disk.removable || disk.optical) continue;
        if (std::find(media.begin(), media.end(), disk.devicePath) != media.end()) continue;
        const std::vector<platform::PartitionInfo> parts = platform::ListPartitions(disk);
        if (parts.empty()) {
            // A disk without a table is one volume when a file system sits on it.
            const platform::ProbeResult p = platform::ProbeDevice(disk.devicePath);
            if (p.type.empty()) continue;
            VolumeEntry v;
            v.volumeName = v.devicePath = disk.devicePath;
            FillVolume(v, disk, static_cast<std::int32_t>(n), 0, 0, disk.bytes);
            list.push_back(v);
            continue;
        }
        // An extended container holds logical partitions, not a volume.
        std::uint64_t extendedStart = ~0ull;
        {
            SectorDevice drive;
            std::vector<PartitionEntry> table;
            if (drive.OpenPhysicalDrive(static_cast<int>(n), true) == kDeviceOk && ReadPartitionTable(drive, table) == kTableOk) {
                PartitionEntry ext;
                std::memcpy(ext.entry.data(), drive.ExtendedEntry().data(), 16);
                if (IsExtendedType(ext.Type())) extendedStart = ext.StartLba();
            }
        }
        for (const platform::PartitionInfo& part : parts) {
            // Skips the partition starting where the extended entry does, the container itself;
            // the logical partitions inside start elsewhere and are kept.
            if (part.start512 == extendedStart) continue;
            VolumeEntry v;
            v.volumeName = v.devicePath = part.devicePath;
            FillVolume(v, disk, static_cast<std::int32_t>(n), part.number, part.start512, part.bytes);
            list.push_back(v);
        }
    }
}

// At the first unclassified MBR volume of a disk, reads that disk's table once and classifies
// every volume on the disk. A volume whose start matches no used entry stays 0, so its disk is
// read again when the outer loop reaches it.
void ClassifyMbrVolumes(std::vector<VolumeEntry>& list) {
    for (VolumeEntry& outer : list) {
        if (outer.partitionStyle != kStyleMbr || outer.mbrKind != 0 || outer.diskNumber < 0) continue;
        SectorDevice drive;
        if (drive.OpenPhysicalDrive(outer.diskNumber, true) != kDeviceOk) continue;
        std::vector<PartitionEntry> table;
        // The result is unchecked; a failed read leaves the table empty or partial and fewer
        // volumes classified.
        ReadPartitionTable(drive, table);
        const auto disks = platform::ListDisks();
        // Falls back to 512 when the number is past the list; this relies on ListDisks giving the
        // same order as when the list was built.
        const std::uint32_t sectorBytes =
            static_cast<std::size_t>(outer.diskNumber) < disks.size() ? disks[outer.diskNumber].logicalSectorBytes : 512;
        for (VolumeEntry& v : list) {
            if (v.diskNumber != outer.diskNumber || v.mbrKind != 0) continue;
            // Back to 512-byte units to match the table: 256 sectors of 4096 bytes give 2048.
            const std::uint64_t start512 = v.startSector * sectorBytes / 512;
            for (const PartitionEntry& e : table) {
                // Unused entries (type 0) are skipped. The first used entry with the same start
                // ends the search, even when it is neither primary nor logical.
                if (e.Type() == 0 || e.AbsoluteStart() != start512) continue;
                if (e.kind == kPrimary) v.mbrKind = 1;
                else if (e.kind == kLogical) v.mbrKind = 2;
                break;
            }
        }
    }
}

// At the first unmarked GPT volume of a disk, looks at it and every later entry of that disk for a
// name containing "FAT", so exFAT counts too. It writes 1 or 2 to all of them, so they are skipped
// afterwards. Always returns 0.
int MarkGptFatVolumes(std::vector<VolumeEntry>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].partitionStyle != kStyleGpt || list[i].gptFatMark != 0) continue;
        bool fat = false;
        for (std::size_t j = i; j < list.size(); ++j)
            if (list[j].diskNumber == list[i].diskNumber && list[j].fileSystemName.find("FAT") != std::string::npos)
                fat = true;
        for (std::size_t j = i; j < list.size(); ++j)
            if (list[j].diskNumber == list[i].diskNumber) list[j].gptFatMark = fat ? 1 : 2;
    }
    return 0;
}

int MarkSystemVolume(std::vector<VolumeEntry>& list, const std::string& mountinfo) {
    // The running system is the Linux this program runs on: the volume its
    // root lies on is never a destination. A root in memory (the rescue
    // media's) marks none.
    for (VolumeEntry& v : list) v.systemMark = platform::HoldsRootFileSystem(v.devicePath, mountinfo) ? 1 : 0;
    return 0;
}

std::vector<VolumeEntry> RefreshInventory() {
    std::vector<VolumeEntry> list;
    // Clearing first lets FillVolume hand out letters anew on each refresh.
    platform::ClearDriveTable();
    BuildVolumeList(list);
    ClassifyMbrVolumes(list);
    MarkGptFatVolumes(list);
    MarkSystemVolume(list);
    return list;
}

std::uint64_t GetVolumeStartSector(const std::string& devicePath) {
    const auto owner = platform::FindPartition(devicePath);
    if (!owner) {
        Log().Less("GetVolumeStartSector fail 1 error=%d", 2);
        return 0;
    }
    return owner->partition.start512 * 512 / owner->disk.logicalSectorBytes;
}

// Probes the whole disk first, where the table lives, then falls back to the volume's own device
// when the disk path is unknown or won't open. The probe names an MBR table "dos".
// kStyleQueryFailed is never returned.
std::int32_t QueryDiskPartitionStyle(std::int32_t diskNumber, const std::string& devicePath) {
    std::optional<std::string> disk = platform::DiskNumberPath(diskNumber);
    platform::ProbeResult p;
    if (disk) p = platform::ProbeDevice(*disk);
    if (!p.opened) p = platform::ProbeDevice(devicePath);
    if (!p.opened) return kStyleUnopenable;
    if (p.tableType == "dos") return kStyleMbr;
    if (p.tableType == "gpt") return kStyleGpt;
    return kStyleNone;
}

// The letter must have been bound by FillVolume; an unbound letter gives 0.
int HasWindowsDirectory(char16_t letter) {
    const std::optional<std::string> path = platform::DriveLetterPath(letter);
    if (!path) return 0;
    return platform::VolumeHasDirectory(*path, "Windows/System32") ? 1 : 0;
}

int IsWindows7Client() { return 0; }

}  // namespace tav
