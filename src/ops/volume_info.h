// `info`: the NTFS geometry of a volume, read from its boot sector.
#pragma once

#include <cstdint>
#include <string>

namespace tav::ops {

struct VolumeInfo {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t clusterBytes = 0;
    std::uint32_t fileRecordBytes = 0;
    std::uint64_t volumeSectors = 0;
    std::uint64_t volumeBytes = 0;
    std::uint64_t mftCluster = 0;
    std::uint64_t mirrorCluster = 0;
    std::uint64_t serialNumber = 0;
    bool hibernationKnown = false;  // its file table could be read
    bool hibernated = false;        // Windows left it hibernated (Fast Startup)
};

// False with the reason in `error` when `path` cannot be opened or holds no
// NTFS volume.
bool ReadVolumeInfo(const std::string& path, VolumeInfo* info, std::string* error);

}  // namespace tav::ops
