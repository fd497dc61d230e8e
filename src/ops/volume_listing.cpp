/*
 * Lists volumes by taking a fresh inventory and tells which of them a volume copy can start from.
 * It also surveys the raw disks, opening each for reading once, so a face can explain an empty
 * volume list.
 */
#include "ops/volume_listing.h"

#include <cstring>

#include "platform/device_io.h"
#include "platform/disks.h"

namespace tav::ops {

std::vector<VolumeEntry> ListVolumes() { return RefreshInventory(); }

bool CopyableVolume(const VolumeEntry& e) {
    return e.fileSystemName == "NTFS" || e.bitLocker != BitLockerLock::kNotBitLocker;
}

std::vector<DiskFinding> SurveyDisks() {
    std::vector<DiskFinding> out;
    for (const platform::DiskInfo& d : platform::ListDisks()) {
        if (d.optical) continue;
        DiskFinding f;
        f.devicePath = d.devicePath;
        f.bytes = d.bytes;
        f.removable = d.removable;
        f.partitions = static_cast<int>(platform::ListPartitions(d).size());
        const platform::Handle h = platform::OpenDevice(d.devicePath, true);
        if (h == platform::kInvalidHandle) {
            f.openError = static_cast<int>(platform::LastError());
            // A failed open with LastError 0 still counts as a failure: the text falls back to a
            // fixed phrase, and openError becomes -1, so a nonzero openError always marks a failed
            // open.
            f.openProblem = f.openError != 0 ? std::strerror(f.openError) : "it cannot be opened";
            if (f.openError == 0) f.openError = -1;
        } else {
            platform::CloseDevice(h);
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tav::ops
