/*
 * Finds which disks carry the rescue media the system started from. The media ID is taken once
 * from the kernel command line, or set by UseRescueMediaId, and cached under a mutex. Only leading
 * lowercase hexadecimal digits are kept, at most 32 of them. A device holds the media when its
 * marker file exists. This is checked through the mount point when the device is mounted, and
 * otherwise by reading an ISO9660 or FAT volume from its sectors. RescueMediaDisks applies this
 * check to every disk and its partitions.
 */
#include "inventory/rescue_media.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "device/fat_files.h"
#include "device/iso_files.h"
#include "platform/device_io.h"
#include "platform/disks.h"

namespace tav {
namespace {

constexpr std::size_t kMostIdDigits = 32;

std::mutex g_idMutex;
std::optional<std::string>& ChosenId() {
    static std::optional<std::string> id;
    return id;
}

// The hexadecimal digits of `text` up to its first other character.
std::string IdOf(const std::string& text) {
    std::string id;
    for (const char c : text) {
        // Uppercase digits also stop the scan, so "3fA9" gives "3f", and anything past 32 digits
        // is dropped.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) || id.size() == kMostIdDigits) break;
        id.push_back(c);
    }
    return id;
}

std::string IdFromKernelLine() {
    std::ifstream in("/proc/cmdline");
    std::string word;
    while (in >> word)
        if (word.rfind("tavolin.media=", 0) == 0) return IdOf(word.substr(14));
    return {};
}

}  // namespace

std::string RescueMediaId() {
    std::lock_guard<std::mutex> g(g_idMutex);
    // An empty result still counts as chosen, so the file is read at most once unless
    // UseRescueMediaId replaces the ID.
    if (!ChosenId()) ChosenId() = IdFromKernelLine();
    return *ChosenId();
}

void UseRescueMediaId(const std::string& id) {
    std::lock_guard<std::mutex> g(g_idMutex);
    ChosenId() = IdOf(id);
}

std::string RescueMarkerPath(const std::string& id) { return ".disk/tavolin-rescue-" + id; }

bool HoldsRescueMarker(const std::string& device, const std::string& id) {
    // The ID must already be in the form IdOf keeps: "3f/x" reduces to "3f" and is refused.
    if (IdOf(id).empty() || IdOf(id) != id) return false;
    const std::string marker = RescueMarkerPath(id);
    const std::string mountPoint = platform::MountPointOf(device);
    if (!mountPoint.empty()) {
        struct stat st {};
        return ::stat((mountPoint + "/" + marker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    const platform::ProbeResult probe = platform::ProbeDevice(device);
    if (probe.type != "iso9660" && probe.type != "vfat") return false;
    const platform::Handle h = platform::OpenDevice(device, true);
    if (h == platform::kInvalidHandle) return false;
    std::uint64_t bytes = 0;
    bool holds = false;
    if (platform::DeviceSize(h, &bytes)) {
        const SectorReader read = [h, bytes](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
            // Rejects empty reads, byte counts past 32 bits and ranges past the device's end. With
            // 1024 bytes, lba 1 count 1 passes and lba 1 count 2 fails. A read counts only when
            // every byte arrives.
            if (count == 0 || count > UINT32_MAX / 512 || lba > bytes / 512 || count > bytes / 512 - lba) return false;
            return platform::ReadAt(h, out, count * 512, lba * 512) == count * 512;
        };
        holds = probe.type == "iso9660" ? IsoHoldsFile(read, bytes, marker) : FatHoldsFile(read, bytes, marker);
    }
    platform::CloseDevice(h);
    return holds;
}

std::vector<std::string> RescueMediaDisks(const std::string& id) {
    std::vector<std::string> disks;
    if (id.empty()) return disks;
    for (const platform::DiskInfo& disk : platform::ListDisks()) {
        bool holds = HoldsRescueMarker(disk.devicePath, id);
        // Once one volume of a disk holds the marker, its remaining partitions are not probed.
        for (const platform::PartitionInfo& p : platform::ListPartitions(disk))
            holds = holds || HoldsRescueMarker(p.devicePath, id);
        if (holds) disks.push_back(disk.devicePath);
    }
    return disks;
}

}  // namespace tav
