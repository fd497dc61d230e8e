// The machine's disks and partitions as the system lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav::platform {

struct DiskInfo {
    std::string name;        // kernel name, e.g. "sda", "loop3", "nvme0n1"
    std::string devicePath;  // "/dev/sda"
    std::uint64_t bytes = 0;
    std::uint32_t logicalSectorBytes = 512;
    bool removable = false;
    bool optical = false;
    std::string model;   // as the device reports it; "" when it does not
    std::string serial;
};

struct PartitionInfo {
    std::string name;        // "sda2"
    std::string devicePath;  // "/dev/sda2"
    std::uint32_t number = 0;        // partition number on its disk
    std::uint64_t start512 = 0;      // first sector, in 512-byte units
    std::uint64_t bytes = 0;
};

// Whole-disk block devices (loop devices included; RAM disks, device-mapper
// and unattached loop devices left out), sorted by kernel name with natural
// number order, so that a disk's number is its position here.
std::vector<DiskInfo> ListDisks();
std::vector<PartitionInfo> ListPartitions(const DiskInfo& disk);

// The disk a partition device belongs to and the partition itself.
struct PartitionOwner {
    DiskInfo disk;
    PartitionInfo partition;
};
std::optional<PartitionOwner> FindPartition(const std::string& partitionPath);

// What libblkid finds on a device: file system, label, serial, partition
// table type. Empty strings when it finds nothing or cannot open it.
struct ProbeResult {
    bool opened = false;
    std::string type;      // "ntfs", "vfat", ...
    std::string version;   // "FAT32", ...
    std::string label;
    std::string uuid;
    std::string tableType;  // "dos", "gpt" (whole disks)
};
ProbeResult ProbeDevice(const std::string& path);

// The mount point of a mounted device, or "".
std::string MountPointOf(const std::string& devicePath);

// Whether `devicePath` is the block device the running system's root file
// system ("/") is mounted from, by the mount table at `mountinfo`.
bool HoldsRootFileSystem(const std::string& devicePath, const std::string& mountinfo = "/proc/self/mountinfo");

// Free bytes of a mounted file system.
bool MountedFreeBytes(const std::string& mountPoint, std::uint64_t* freeForUser, std::uint64_t* freeTotal);

// Whether the running kernel can mount file systems of `type` ("nfs4",
// "cifs") now, by its list at `table`. A module a mount loads on demand is
// listed only once loaded: ask after a mount has failed, not before.
bool KernelHasFileSystem(const std::string& type, const std::string& table = "/proc/filesystems");

}  // namespace tav::platform
