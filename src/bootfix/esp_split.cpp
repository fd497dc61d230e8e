/*
 * Splits an EFI system partition off the end of a GPT partition. MakePlan reads the partition's
 * place and size, derives an aligned start for the new partition and picks a free entry number.
 * CanSplitEsp only checks that plan, while SplitEsp carries it out: it shrinks NTFS when asked,
 * rewrites both entries in one sgdisk run, has the kernel reread the table, waits for the new node
 * and formats it FAT32.
 */
#include "bootfix/esp_split.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "device/partition_table.h"
#include "device/sector_device.h"
#include "log/logger.h"
#include "platform/disks.h"
#include "platform/process.h"

namespace tav {
namespace {

constexpr std::uint64_t kAlign = 2048;  // 1 MiB in 512-byte sectors

struct Plan {
    std::string disk;
    std::uint32_t number = 0;
    // Inclusive 512-byte sector numbers on the disk; `last` for 1 GiB starting at sector 2048 is
    // 2099199.
    std::uint64_t first = 0, last = 0;  // the destination's sectors now
    std::uint64_t newLast = 0, espFirst = 0;
    std::uint32_t espNumber = 0;
};

bool MakePlan(const std::string& destination, Plan* p, std::string* problem) {
    PartitionOnDisk on;
    if (!ReadPartitionOnDisk(destination, &on, problem)) return false;
    if (!on.gpt) {
        *problem = on.owner.disk.devicePath + " has no GPT";
        return false;
    }
    const platform::PartitionOwner* owner = &on.owner;
    p->disk = owner->disk.devicePath;
    p->number = owner->partition.number;
    p->first = owner->partition.start512;
    p->last = p->first + owner->partition.bytes / 512 - 1;
    const std::uint64_t espSectors = kEspBytes / 512;
    // The partition must hold the ESP's 204800 sectors plus one alignment step, so rounding down
    // below cannot put the ESP start at or before `first`.
    if (p->last + 1 < p->first + espSectors + kAlign) {
        *problem = destination + " is smaller than the " + std::to_string(kEspBytes >> 20) + " MiB an EFI system partition needs";
        return false;
    }
    // With last 2099999, 2100000 - 204800 = 1895200 rounds down to 1894400. The ESP then takes
    // 205600 sectors, at least kEspBytes, and the destination ends at 1894399.
    p->espFirst = (p->last + 1 - espSectors) / kAlign * kAlign;
    p->newLast = p->espFirst - 1;
    std::set<std::uint32_t> used;
    for (const platform::PartitionInfo& i : platform::ListPartitions(owner->disk)) used.insert(i.number);
    // The lowest number from 1 to 128 not in use; with none free, or nothing left before the ESP,
    // the plan fails.
    for (std::uint32_t n = 1; n <= 128 && p->espNumber == 0; ++n)
        if (!used.count(n)) p->espNumber = n;
    return p->espNumber != 0 && p->newLast > p->first;
}

std::string Field(const std::string& text, const std::string& label) {
    std::smatch m;
    // The rest of the line after "label: ", or "" when the output lacks it.
    return std::regex_search(text, m, std::regex(label + ": ([^\\n]*)")) ? m[1].str() : std::string();
}

}  // namespace

std::string CanSplitEsp(const std::string& destination, std::uint64_t keepBytes) {
    Plan p;
    std::string problem;
    if (!MakePlan(destination, &p, &problem)) return problem;
    // A first sector of 2048 and newLast of 1894399 leave (1894400 - 2048) * 512 = 968884224
    // bytes.
    const std::uint64_t left = (p.newLast + 1 - p.first) * 512;
    if (left < keepBytes)
        return destination + " cannot give " + std::to_string(kEspBytes >> 20) + " MiB to an EFI system partition: " +
               std::to_string(left) + " bytes would be left, " + std::to_string(keepBytes) + " are needed";
    return {};
}

EspSplit SplitEsp(const std::string& destination, bool keepFileSystem) {
    EspSplit r;
    Plan p;
    if (!MakePlan(destination, &p, &r.problem)) return r;
    if (keepFileSystem && platform::ProbeDevice(destination).type == "ntfs") {
        // The file system shrinks to what the shortened entry will hold, before the table changes,
        // so it never reaches into the ESP.
        const std::uint64_t bytes = (p.newLast + 1 - p.first) * 512;
        const platform::ProcessOutcome resize = platform::RunProcess(
            {"ntfsresize", "--force", "--no-progress-bar", "--size", std::to_string(bytes), platform::PathArgument(destination)});
        if (resize.exitCode != 0) {
            r.problem = "ntfsresize cannot shrink " + destination + " for the EFI system partition: " + resize.output;
            return r;
        }
    }
    const std::string n = std::to_string(p.number), m = std::to_string(p.espNumber);
    const platform::ProcessOutcome info = platform::RunProcess({"sgdisk", "-i", n, p.disk});
    const std::string type = Field(info.output, "Partition GUID code");
    const std::string guid = Field(info.output, "Partition unique GUID");
    std::string name = Field(info.output, "Partition name");
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
    if (type.empty() || guid.empty()) {
        r.problem = "sgdisk cannot tell what " + destination + " is";
        return r;
    }
    // Only the code's first word, the GUID, is given back to sgdisk.
    const std::string typeGuid = type.substr(0, type.find(' '));
    // In one run, entry n is deleted and made again from the same start to newLast, with its type,
    // unique GUID and name restored. Entry m then spans espFirst to the old last sector as EF00.
    const platform::ProcessOutcome edit = platform::RunProcess(
        {"sgdisk", "-d", n, "-n", n + ":" + std::to_string(p.first) + ":" + std::to_string(p.newLast), "-t", n + ":" + typeGuid,
         "-u", n + ":" + guid, "-c", n + ":" + name, "-n",
         m + ":" + std::to_string(p.espFirst) + ":" + std::to_string(p.last), "-t", m + ":EF00", "-c",
         m + ":EFI system partition", p.disk});
    if (edit.exitCode != 0) {
        r.problem = "sgdisk cannot split the EFI system partition off " + destination + ": " + edit.output;
        return r;
    }
    // The kernel learns the new table: sizes changed in place where the disk
    // is in use, partitions added where they are missing (sgdisk may have had
    // it re-read whole, which drops the nodes until they are added again).
    platform::RunProcess({"partx", "-u", p.disk});
    platform::RunProcess({"partx", "-a", p.disk});
    std::string node;
    bool all = false;
    // Up to 300 rounds, 10 ms apart, until every listed partition has its node and the ESP's node
    // is among them; after the wait, only the ESP's node is required.
    for (int i = 0; i < 300 && !all; ++i) {
        all = true;
        for (const platform::DiskInfo& d : platform::ListDisks())
            if (d.devicePath == p.disk)
                for (const platform::PartitionInfo& part : platform::ListPartitions(d)) {
                    if (!std::filesystem::exists(part.devicePath)) all = false;
                    else if (part.number == p.espNumber) node = part.devicePath;
                }
        all = all && !node.empty();
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (node.empty()) {
        r.problem = "the new EFI system partition of " + p.disk + " does not show";
        return r;
    }
    const platform::ProcessOutcome fat = platform::RunProcess({"mkfs.fat", "-F", "32", "-n", "SYSTEM", node});
    if (fat.exitCode != 0) {
        r.problem = "mkfs.fat cannot format " + node + ": " + fat.output;
        return r;
    }
    Log().Less("split the EFI system partition %s off %s", node.c_str(), destination.c_str());
    // r.esp is set only once formatting has succeeded.
    r.esp = node;
    return r;
}

}  // namespace tav
