// The NTFS boot sector: the volume geometry every other routine works in.
#pragma once

#include <cstdint>

namespace tav {

struct NtfsGeometry {
    std::uint16_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;  // decoded: a byte above 0x80 is a power-of-two exponent
    std::uint64_t totalSectors = 0;  // volume sectors as the boot sector counts them
    std::uint64_t mftLcn = 0;
    std::uint64_t mftMirrorLcn = 0;
    std::uint32_t recordSizeCode = 0;  // the 32-bit word at 0x40
    std::uint64_t serialNumber = 0;
};

// True when the sector carries the "NTFS    " OEM id.
bool IsNtfsBootSector(const std::uint8_t* sector);

NtfsGeometry ReadGeometry(const std::uint8_t* sector);

inline std::uint64_t ClusterBytes(const NtfsGeometry& g) {
    return static_cast<std::uint64_t>(g.bytesPerSector) * g.sectorsPerCluster;
}

// File-record size in bytes from the record-size code: a code below 128
// counts clusters, any other gives 1 << ((256 - code) mod 32).
std::uint32_t FileRecordSize(const NtfsGeometry& g);

}  // namespace tav
