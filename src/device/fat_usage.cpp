#include "device/fat_usage.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace tav {
namespace {

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool FatFreeRanges(const SectorReader& read, std::uint64_t volumeBytes, std::vector<ByteRange>* free, std::string* why) {
    free->clear();
    std::uint8_t boot[512];
    if (!read(0, 1, boot)) return *why = "its boot sector cannot be read", false;
    if (boot[510] != 0x55 || boot[511] != 0xAA) return *why = "its boot sector has no signature", false;
    const std::uint32_t sectorBytes = Le16(boot + 0x0B);
    const std::uint32_t perCluster = boot[0x0D];
    const std::uint32_t reserved = Le16(boot + 0x0E);
    const std::uint32_t fats = boot[0x10];
    const std::uint32_t rootEntries = Le16(boot + 0x11);
    const std::uint64_t totalSectors = Le16(boot + 0x13) != 0 ? Le16(boot + 0x13) : Le32(boot + 0x20);
    const std::uint64_t fatSectors = Le16(boot + 0x16) != 0 ? Le16(boot + 0x16) : Le32(boot + 0x24);
    if (sectorBytes < 512 || sectorBytes > 4096 || !PowerOfTwo(sectorBytes) || !PowerOfTwo(perCluster) ||
        perCluster > 128 || reserved == 0 || fats == 0 || fats > 4 || totalSectors == 0 || fatSectors == 0)
        return *why = "its boot sector's sizes are not a FAT's", false;
    if (totalSectors > volumeBytes / sectorBytes) return *why = "its boot sector says it is larger than its partition", false;
    const std::uint64_t rootSectors = (std::uint64_t{rootEntries} * 32 + sectorBytes - 1) / sectorBytes;
    const std::uint64_t dataFirst = reserved + fats * fatSectors + rootSectors;
    if (dataFirst >= totalSectors) return *why = "its boot sector leaves no room for data", false;
    const std::uint64_t clusters = (totalSectors - dataFirst) / perCluster;
    const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (bits == 32 && (rootEntries != 0 || Le16(boot + 0x16) != 0)) return *why = "its boot sector mixes FAT32 and older fields", false;
    if (fatSectors * sectorBytes * 8 / bits < clusters + 2) return *why = "its allocation table is too small for its clusters", false;
    const std::uint64_t clusterBytes = std::uint64_t{perCluster} * sectorBytes;
    const std::uint64_t fatAt = std::uint64_t{reserved} * sectorBytes;
    const std::uint64_t dataAt = dataFirst * sectorBytes;
    // The table is read a piece at a time, a whole number of sectors.
    const std::uint64_t tableBytes = ((clusters + 2) * bits / 8 + 4 + 511) / 512 * 512;
    constexpr std::uint64_t kPiece = 1u << 20;
    std::vector<std::uint8_t> piece;
    std::uint64_t pieceAt = 0, loaded = 0;  // the table bytes in `piece`
    const auto entry = [&](std::uint64_t n, std::uint32_t* value) {
        const std::uint64_t byte = n * bits / 8;
        if (loaded == 0 || byte < pieceAt || byte + 4 > pieceAt + loaded) {
            pieceAt = byte / 512 * 512;
            loaded = std::min(kPiece, tableBytes - pieceAt);
            piece.assign(loaded, 0);
            if (!read((fatAt + pieceAt) / 512, static_cast<std::uint32_t>(loaded / 512), piece.data())) return false;
        }
        const std::uint8_t* p = piece.data() + (byte - pieceAt);
        if (bits == 12) *value = (n & 1) ? (Le16(p) >> 4) : (Le16(p) & 0x0FFF);
        else if (bits == 16) *value = Le16(p);
        else *value = Le32(p) & 0x0FFFFFFF;
        return true;
    };
    if (fatAt % 512 != 0) return *why = "its table does not start on a sector", false;
    std::uint64_t runFirst = 0, runLength = 0;
    const auto close = [&] {
        if (runLength * clusterBytes >= kFatFreeStretchMin)
            free->push_back({dataAt + (runFirst - 2) * clusterBytes, runLength * clusterBytes});
        runLength = 0;
    };
    for (std::uint64_t n = 2; n < clusters + 2; ++n) {
        std::uint32_t value = 0;
        if (!entry(n, &value)) return free->clear(), *why = "its allocation table cannot be read", false;
        if (value == 0) {
            if (runLength == 0) runFirst = n;
            ++runLength;
        } else if (runLength != 0) {
            close();
        }
    }
    if (runLength != 0) close();
    return true;
}

}  // namespace tav
