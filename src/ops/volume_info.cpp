/*
 * Reads an NTFS volume's geometry from its boot sector into VolumeInfo. A path that cannot be
 * opened, or that holds no NTFS boot sector, is refused.
 */
#include "ops/volume_info.h"

#include "ntfs/boot_sector.h"
#include "ntfs/hibernation.h"
#include "ntfs/ntfs_volume.h"
#include "ops/texts.h"

namespace tav::ops {

bool ReadVolumeInfo(const std::string& path, VolumeInfo* info, std::string* error) {
    NtfsVolume volume;
    SectorDevice& dev = volume.device;
    if (dev.InitDiskPath(path, true) != kDeviceOk) {
        *error = texts::CannotOpen(path, texts::SystemError());
        return false;
    }
    if (!IsNtfsBootSector(dev.BootSector())) {
        *error = path + " does not hold an NTFS volume";
        return false;
    }
    const NtfsGeometry g = ReadGeometry(dev.BootSector());
    info->bytesPerSector = g.bytesPerSector;
    info->sectorsPerCluster = g.sectorsPerCluster;
    info->clusterBytes = ClusterBytes(g);
    info->fileRecordBytes = FileRecordSize(g);
    info->volumeSectors = g.totalSectors;
    // Sectors times sector size: 2,000,000 sectors of 512 bytes give 1,024,000,000 bytes.
    info->volumeBytes = g.totalSectors * g.bytesPerSector;
    info->mftCluster = g.mftLcn;
    info->mirrorCluster = g.mftMirrorLcn;
    info->serialNumber = g.serialNumber;
    // A failed record load does not fail the call: the geometry stands, and hibernated stays false
    // behind a false hibernationKnown.
    info->hibernationKnown = LoadMftRecordZero(volume) == NtfsStatus::kOk;
    info->hibernated = info->hibernationKnown && IsHibernated(volume);
    return true;
}

}  // namespace tav::ops
