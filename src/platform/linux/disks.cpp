/*
 * Enumerates the machine's block devices from /sys/block and reads each disk's size, sector size,
 * removable and optical flags, model and serial. Partitions come from the disk's subdirectories
 * that hold a partition file; disks are returned in natural name order and partitions by number.
 * Paths are matched to partitions and mount-table entries by device number, so any path that stats
 * to the same block node is recognised. ProbeDevice reads a device's type, version, label, UUID
 * and table type through libblkid, and falls back to the mount table when the device cannot be
 * probed or yields no type.
 */
#include "platform/disks.h"

#include "platform/linux/mount_table.h"
#include "platform/linux/sysfs.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tav::platform {
namespace {

// "sda" < "sdb" < "sdaa"; "loop2" < "loop10".
bool NaturalLess(const std::string& a, const std::string& b) {
    // Walks both names together: runs of digits compare as numbers, and other characters compare
    // byte by byte. For "loop2" against "loop10" the letters match, then the runs "2" and "10"
    // give 2 < 10.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            // Leading zeros do not count, so "a01" and "a1" compare equal and each is false
            // against the other.
            const unsigned long long x = std::strtoull(a.substr(i, ie - i).c_str(), nullptr, 10);
            const unsigned long long y = std::strtoull(b.substr(j, je - j).c_str(), nullptr, 10);
            if (x != y) return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one name runs out first, the one with less left over sorts first, so "sd" comes before
    // "sda"; equal names give false, as a strict ordering needs.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return false;
}

// Returns names in readdir order, unsorted, skipping every name that begins with a dot, which
// includes "." and "..". A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
    return out;
}

// Strips only spaces and tabs, not newlines; a string made of nothing but those gives an empty
// string.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The unit serial number page a SCSI or SATA disk reports: a 4-byte
// header, then the number, its length in byte 3. Only printable bytes count.
std::string SerialFromVpd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char page[256] = {};
    in.read(page, sizeof page);
    const std::streamsize got = in.gcount();
    if (got < 4) return {};
    // The stated length is capped by what was actually read: a 20-byte file whose byte 3 says 40
    // yields at most 16 serial bytes. A missing file reads 0 bytes and gives an empty serial.
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(page[3]), static_cast<std::size_t>(got) - 4);
    std::string serial;
    for (std::size_t i = 0; i < length; ++i)
        if (page[4 + i] >= 0x20 && page[4 + i] < 0x7F) serial += page[4 + i];
    return Trimmed(serial);
}

DiskInfo DiskFromSys(const std::string& name) {
    const std::string sys = "/sys/block/" + name;
    DiskInfo d;
    d.name = name;
    d.devicePath = "/dev/" + name;
    // The size file counts 512-byte units whatever the logical sector size, so 2048 units make 1
    // MiB.
    d.bytes = ReadNumber(sys + "/size") * 512;
    const std::uint64_t lbs = ReadNumber(sys + "/queue/logical_block_size");
    // A missing or zero logical block size is taken as 512.
    d.logicalSectorBytes = lbs ? static_cast<std::uint32_t>(lbs) : 512;
    d.removable = ReadNumber(sys + "/removable") != 0;
    // Marked optical when the name starts with "sr" or the device type file reads "5".
    d.optical = name.rfind("sr", 0) == 0 || ReadLine(sys + "/device/type") == "5";
    d.model = Trimmed(ReadLine(sys + "/device/model"));
    d.serial = Trimmed(ReadLine(sys + "/device/serial"));
    // When there is no serial file, or it is blank, the serial page is read instead.
    if (d.serial.empty()) d.serial = SerialFromVpd(sys + "/device/vpd_pg80");
    return d;
}

}  // namespace

std::vector<DiskInfo> ListDisks() {
    std::vector<DiskInfo> disks;
    for (const std::string& name : Entries("/sys/block")) {
        // Names starting with ram, dm- or zram are never listed.
        if (name.rfind("ram", 0) == 0 || name.rfind("dm-", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        // A loop device with nothing behind it is no disk.
        if (name.rfind("loop", 0) == 0 && ReadNumber("/sys/block/" + name + "/size") == 0) continue;
        disks.push_back(DiskFromSys(name));
    }
    // Natural order puts "loop2" before "loop10", where a plain string sort would not.
    std::sort(disks.begin(), disks.end(), [](const DiskInfo& a, const DiskInfo& b) { return NaturalLess(a.name, b.name); });
    return disks;
}

// start512 stays in the 512-byte units sysfs gives, and size is turned into bytes the same way. A
// disk with no partition subdirectories gives an empty list.
std::vector<PartitionInfo> ListPartitions(const DiskInfo& disk) {
    std::vector<PartitionInfo> parts;
    const std::string sys = "/sys/block/" + disk.name;
    for (const std::string& name : Entries(sys)) {
        const std::string dir = sys + "/" + name;
        struct stat st {};
        if (::stat((dir + "/partition").c_str(), &st) != 0) continue;
        PartitionInfo p;
        p.name = name;
        p.devicePath = "/dev/" + name;
        p.number = static_cast<std::uint32_t>(ReadNumber(dir + "/partition"));
        p.start512 = ReadNumber(dir + "/start");
        p.bytes = ReadNumber(dir + "/size") * 512;
        parts.push_back(p);
    }
    // Directory order is arbitrary, so the list is sorted by partition number.
    std::sort(parts.begin(), parts.end(), [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    return parts;
}

// Matching is by device number, so a symlink to the node finds the same partition, because stat
// follows it. A path that is not a block device, or one that names a whole disk, gives nothing.
// Every call rescans all disks and their partitions.
std::optional<PartitionOwner> FindPartition(const std::string& partitionPath) {
    struct stat st {};
    if (::stat(partitionPath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    for (const DiskInfo& d : ListDisks())
        for (const PartitionInfo& p : ListPartitions(d)) {
            struct stat ps {};
            if (::stat(p.devicePath.c_str(), &ps) == 0 && ps.st_rdev == st.st_rdev) return PartitionOwner{d, p};
        }
    return std::nullopt;
}

namespace {

// The file-system type a mounted device carries, from the mount table.
std::string MountedType(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    for (const MountEntry& m : ReadMountTable())
        if (m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev)) return m.fsType == "fuseblk" ? "" : m.fsType;
    return "";
}

}  // namespace

// When no probe can be made, `opened` is true only if the mount table supplies a type. Otherwise
// superblocks and partition tables are probed together. Each value is copied into the result
// before the probe is freed, because the strings libblkid hands back belong to the probe.
ProbeResult ProbeDevice(const std::string& path) {
    ProbeResult r;
    blkid_probe pr = blkid_new_probe_from_filename(path.c_str());
    if (pr == nullptr) {
        // A device this process may not read can still be known by its mount.
        r.type = MountedType(path);
        r.opened = !r.type.empty();
        return r;
    }
    r.opened = true;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID |
                                              BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(pr, 1);
    // blkid_do_safeprobe returns 0 only for an unambiguous find; otherwise every field stays
    // empty.
    if (blkid_do_safeprobe(pr) == 0) {
        const char* v = nullptr;
        if (blkid_probe_lookup_value(pr, "TYPE", &v, nullptr) == 0) r.type = v;
        if (blkid_probe_lookup_value(pr, "VERSION", &v, nullptr) == 0) r.version = v;
        if (blkid_probe_lookup_value(pr, "LABEL", &v, nullptr) == 0) r.label = v;
        if (blkid_probe_lookup_value(pr, "UUID", &v, nullptr) == 0) r.uuid = v;
        if (blkid_probe_lookup_value(pr, "PTTYPE", &v, nullptr) == 0) r.tableType = v;
    }
    blkid_free_probe(pr);
    // A device blkid could open but not name may still be named by its mount.
    if (r.type.empty()) r.type = MountedType(path);
    return r;
}

// Returns the mount point of the first mount-table entry with the device's number. The result is
// empty when the device is unmounted, is not a block device or cannot be stat-ed.
std::string MountPointOf(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    for (const MountEntry& m : ReadMountTable())
        if (m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev)) return m.mountPoint;
    return "";
}

bool HoldsRootFileSystem(const std::string& devicePath, const std::string& mountinfo) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    // The last mount on "/" is the one the system sees there.
    const MountEntry* root = nullptr;
    // `table` outlives the loop, so `root` still points into it at the comparison.
    const std::vector<MountEntry> table = ReadMountTableOf(mountinfo, 0);
    for (const MountEntry& m : table)
        if (m.mountPoint == "/") root = &m;
    return root != nullptr && root->major == major(st.st_rdev) && root->minor == minor(st.st_rdev);
}

// freeForUser counts only the blocks open to unprivileged users, while freeTotal also counts
// reserved ones; both are block counts times f_frsize. On failure neither output is written.
bool MountedFreeBytes(const std::string& mountPoint, std::uint64_t* freeForUser, std::uint64_t* freeTotal) {
    struct statvfs s {};
    if (::statvfs(mountPoint.c_str(), &s) != 0) return false;
    *freeForUser = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    *freeTotal = static_cast<std::uint64_t>(s.f_bfree) * s.f_frsize;
    return true;
}

bool KernelHasFileSystem(const std::string& type, const std::string& table) {
    // Lines of "[nodev]<TAB>name".
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.rfind('\t');
        // Only the text after the last tab counts, and it must match in full: "nodev\ttmpfs"
        // matches "tmpfs" but not "tmp". A table that cannot be opened, or a line without a tab,
        // matches nothing.
        if (tab != std::string::npos && line.compare(tab + 1, std::string::npos, type) == 0) return true;
    }
    return false;
}

}  // namespace tav::platform
