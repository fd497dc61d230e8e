// Whole disks for the tests: the Windows-like disks of make_disks.sh, a
// disk's table as sfdisk reads it, a partition as a loop device of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavtest {

// The directory of the disks make_disks.sh made (once); "" when they could
// not be made.
std::string Disks();

struct Partition {
    std::uint64_t start = 0, size = 0;  // sectors
    std::string type, uuid, name;
    bool bootable = false;
};

struct Table {
    std::string label, id;
    std::vector<Partition> partitions;  // as sfdisk lists them
};

// The table as sfdisk reads it.
Table ReadTable(const std::string& disk);

// A partition's bytes as a read-only loop device of their own.
class Range {
public:
    Range(const std::string& disk, const Partition& p);
    ~Range();
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A field of partition `n` as sgdisk -i prints it.
std::string Field(const std::string& disk, int n, const std::string& field);

// The sha256 of a file on a FAT volume, read by mtools.
std::string FatFile(const std::string& device, const std::string& path);

// Runs `fn` with partition `p` of `disk` as a writable loop device.
void WithPartition(const std::string& disk, const Partition& p, const std::function<void(const std::string&)>& fn);

// What an MBR disk of make_disks.sh carried onto `dest` must show: its
// five partitions' types, the active "System Reserved" at its size, the
// boot code kept, a new signature, the NTFS volumes the same and sound, the
// ext4 one clean.
void ExpectMbrDiskCarried(const std::string& source, const std::string& dest);

}  // namespace tavtest
