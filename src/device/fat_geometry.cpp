/*
 * Turns a FAT boot sector into a FatGeometry, refusing layouts whose sizes disagree with each
 * other or with the volume, then serves allocation-table entries through FatTable. ReadFatGeometry
 * must succeed first: FatTable holds the geometry by reference, sizes its reads from TableBytes
 * and locates the table from tableAt, so the geometry must outlive the table.
 */
#include "device/fat_geometry.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace tav {
namespace {

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool ReadFatGeometry(const std::uint8_t* boot, std::uint64_t volumeBytes, FatGeometry* g, std::string* why) {
    if (boot[510] != 0x55 || boot[511] != 0xAA) return *why = "its boot sector has no signature", false;
    const std::uint32_t sectorBytes = Le16(boot + 0x0B);
    const std::uint32_t perCluster = boot[0x0D];
    const std::uint32_t reserved = Le16(boot + 0x0E);
    const std::uint32_t fats = boot[0x10];
    const std::uint32_t rootEntries = Le16(boot + 0x11);
    // The 16-bit count wins when it is nonzero; only a zero there sends the reader to the 32-bit
    // field. The table size on the next line follows the same rule.
    const std::uint64_t totalSectors = Le16(boot + 0x13) != 0 ? Le16(boot + 0x13) : Le32(boot + 0x20);
    const std::uint64_t fatSectors = Le16(boot + 0x16) != 0 ? Le16(boot + 0x16) : Le32(boot + 0x24);
    if (sectorBytes < 512 || sectorBytes > 4096 || !PowerOfTwo(sectorBytes) || !PowerOfTwo(perCluster) ||
        perCluster > 128 || reserved == 0 || fats == 0 || fats > 4 || totalSectors == 0 || fatSectors == 0)
        return *why = "its boot sector's sizes are not a FAT's", false;
    if (totalSectors > volumeBytes / sectorBytes) return *why = "its boot sector says it is larger than its partition", false;
    // Rounded up to whole sectors: 512 root entries of 32 bytes fill 16384 bytes, 32 sectors of
    // 512.
    const std::uint64_t rootSectors = (std::uint64_t{rootEntries} * 32 + sectorBytes - 1) / sectorBytes;
    const std::uint64_t dataFirst = reserved + fats * fatSectors + rootSectors;
    if (dataFirst >= totalSectors) return *why = "its boot sector leaves no room for data", false;
    g->sectorBytes = sectorBytes;
    g->clusters = (totalSectors - dataFirst) / perCluster;
    // The FAT kind comes from the cluster count alone; the division above drops a trailing partial
    // cluster.
    g->bits = g->clusters < 4085 ? 12 : g->clusters < 65525 ? 16 : 32;
    if (g->bits == 32 && (rootEntries != 0 || Le16(boot + 0x16) != 0))
        return *why = "its boot sector mixes FAT32 and older fields", false;
    // The table must hold an entry for every cluster plus the two reserved ones: one 512-byte
    // FAT12 sector holds 4096 / 12 = 341 entries, so at most 339 clusters.
    if (fatSectors * sectorBytes * 8 / g->bits < g->clusters + 2)
        return *why = "its allocation table is too small for its clusters", false;
    g->clusterBytes = std::uint64_t{perCluster} * sectorBytes;
    g->tableAt = std::uint64_t{reserved} * sectorBytes;
    g->rootAt = (reserved + fats * fatSectors) * sectorBytes;
    g->rootBytes = std::uint64_t{rootEntries} * 32;
    g->rootCluster = g->bits == 32 ? Le32(boot + 0x2C) & 0x0FFFFFFF : 0;
    g->dataAt = dataFirst * sectorBytes;
    if (g->tableAt % 512 != 0) return *why = "its table does not start on a sector", false;
    return true;
}

bool FatTable::Entry(std::uint64_t n, std::uint32_t* value) {
    // For FAT12, cluster 2 starts at byte 3 and cluster 3 at byte 4, where its entry is the upper
    // 12 bits of the 16 read (the odd case below).
    const std::uint64_t byte = n * g_.bits / 8;
    // The piece is reloaded when the entry's four bytes are not all in it, since Le32 reads four;
    // TableBytes pads the table by 4 so the last entry fits.
    if (loaded_ == 0 || byte < pieceAt_ || byte + 4 > pieceAt_ + loaded_) {
        pieceAt_ = byte / 512 * 512;
        const std::uint64_t tableBytes = g_.TableBytes();
        if (pieceAt_ >= tableBytes) return false;
        loaded_ = std::min(kPiece, tableBytes - pieceAt_);
        piece_.assign(loaded_, 0);
        if (!read_((g_.tableAt + pieceAt_) / 512, static_cast<std::uint32_t>(loaded_ / 512), piece_.data())) {
            // Cleared so that the next call rereads rather than using a half-filled piece.
            loaded_ = 0;
            return false;
        }
    }
    if (byte + 4 > pieceAt_ + loaded_) return false;  // past the table's end
    const std::uint8_t* p = piece_.data() + (byte - pieceAt_);
    if (g_.bits == 12) *value = (n & 1) ? (Le16(p) >> 4) : (Le16(p) & 0x0FFF);
    else if (g_.bits == 16) *value = Le16(p);
    else *value = Le32(p) & 0x0FFFFFFF;
    return true;
}

}  // namespace tav
