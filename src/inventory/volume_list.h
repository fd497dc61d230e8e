// The inventory: every fixed-disk volume of the machine with its disk,
// partition, place, sizes, file system and partition style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/bitlocker_source.h"

namespace tav {

enum PartitionStyle : std::int32_t {
    kStyleMbr = 0,
    kStyleGpt = 1,
    kStyleNone = 2,  // no partition table: a file system on the whole disk, or nothing
    kStyleUnopenable = -1,
    kStyleQueryFailed = -2,
};

struct VolumeEntry {
    std::string volumeName;  // the volume's device path as the system names it
    std::string label;
    std::uint32_t serialNumber = 0;
    std::uint32_t maxComponentLength = 0;
    std::uint32_t fileSystemFlags = 0;
    std::string fileSystemName;
    std::string rootPath;  // "C:\" with the volume's drive letter; empty when it has none
    std::uint64_t freeBytesAvailable = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFreeBytes = 0;
    std::int32_t diskNumber = -1;
    std::uint32_t deviceType = 0;
    std::uint32_t partitionNumber = 0;
    std::uint64_t startSector = 0;  // in the disk's own sector size
    std::uint32_t bytesPerCluster = 0;
    std::int32_t partitionStyle = kStyleUnopenable;
    std::uint8_t mbrKind = 0;     // 1 primary, 2 logical
    std::uint8_t gptFatMark = 0;  // 1 the GPT disk has a FAT volume, 2 it has none
    std::uint8_t systemMark = 0;  // 1 the running system's volume
    std::uint8_t hibernated = 0;  // 1 Windows left it hibernated (Fast Startup)
    std::string devicePath;       // the block device, e.g. /dev/sdb1
    // A BitLocker volume (file system "BitLocker"): locked, or unlocked
    // (its protection suspended, it opens with no key).
    BitLockerLock bitLocker = BitLockerLock::kNotBitLocker;
};

// "locked", "unlocked" or "" for the volumes that are not BitLocker.
const char* BitLockerLockName(BitLockerLock lock);
// "MBR", "GPT", "none" (no table), "no access" (the disk does not open) or
// "unknown".
const char* PartitionStyleName(std::int32_t style);

// Appends the machine's volumes (removable and optical drives, and the
// rescue media this system started from, left out) and gives each a drive
// letter, in order, from C.
void BuildVolumeList(std::vector<VolumeEntry>& list);
// Marks MBR volumes primary (1) or logical (2) from their disks' tables.
void ClassifyMbrVolumes(std::vector<VolumeEntry>& list);
int MarkGptFatVolumes(std::vector<VolumeEntry>& list);
// Marks the volume the running system's root file system lies on, by the
// mount table at `mountinfo` (this process's unless given).
int MarkSystemVolume(std::vector<VolumeEntry>& list, const std::string& mountinfo = "/proc/self/mountinfo");
// The whole refresh a page makes: clear, build, classify, mark.
std::vector<VolumeEntry> RefreshInventory();

// First sector of a partition device on its disk, in the disk's sector
// size; 0 on any failure.
std::uint64_t GetVolumeStartSector(const std::string& devicePath);
std::int32_t QueryDiskPartitionStyle(std::int32_t diskNumber, const std::string& devicePath);
// 1 when the volume with this drive letter holds Windows\System32.
int HasWindowsDirectory(char16_t letter);
// No Windows runs here: always 0.
int IsWindows7Client();

}  // namespace tav
