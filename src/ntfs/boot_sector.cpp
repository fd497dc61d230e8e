/*
 * Reads an NTFS volume's geometry from little-endian fields at fixed offsets of its boot sector
 * and decodes its two size codes.
 */
#include "ntfs/boot_sector.h"

#include <cstring>

#include "ntfs/layout.h"

namespace tav {

bool IsNtfsBootSector(const std::uint8_t* sector) { return std::memcmp(sector + 3, "NTFS    ", 8) == 0; }

NtfsGeometry ReadGeometry(const std::uint8_t* s) {
    NtfsGeometry g;
    g.bytesPerSector = Le16(s + 0x0B);
    const std::uint8_t spc = s[0x0D];
    // A byte above 0x80 means 1 << (256 - byte): 0xF4 gives 4096 sectors, and an exponent of 32 or
    // more gives 0.
    g.sectorsPerCluster = spc <= 0x80 ? spc : (256 - spc < 32 ? 1u << (256 - spc) : 0);
    g.totalSectors = Le64(s + 0x28);
    g.mftLcn = Le64(s + 0x30);
    g.mftMirrorLcn = Le64(s + 0x38);
    g.recordSizeCode = Le32(s + 0x40);
    g.serialNumber = Le64(s + 0x48);
    return g;
}

std::uint32_t FileRecordSize(const NtfsGeometry& g) {
    const std::uint32_t v = g.recordSizeCode;
    if (v < 0x80) return static_cast<std::uint32_t>(ClusterBytes(g) * v);
    // For example, a code of 0xF6 gives 1 << 10 = 1024 bytes.
    return 1u << ((256 - v) % 32);
}

}  // namespace tav
