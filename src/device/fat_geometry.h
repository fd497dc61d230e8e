// A FAT12, FAT16 or FAT32 volume's layout, from its boot sector: where its
// allocation table, root folder and clusters lie. Every size the boot
// sector gives is checked against the others and against the volume's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/partition_table.h"

namespace tav {

struct FatGeometry {
    std::uint32_t sectorBytes = 0;
    std::uint64_t clusterBytes = 0;
    std::uint64_t clusters = 0;        // data clusters, numbered from 2
    int bits = 0;                      // 12, 16 or 32
    std::uint64_t tableAt = 0;         // byte of the first allocation table
    std::uint64_t rootAt = 0;          // FAT12/16: byte of the fixed root folder
    std::uint64_t rootBytes = 0;       // FAT12/16: its size
    std::uint32_t rootCluster = 0;     // FAT32: the root folder's first cluster
    std::uint64_t dataAt = 0;          // byte of cluster 2
    // Table bytes that hold the entries of every cluster, whole sectors.
    std::uint64_t TableBytes() const { return ((clusters + 2) * bits / 8 + 4 + 511) / 512 * 512; }
};

// The layout the 512-byte boot sector `boot` gives a volume of
// `volumeBytes`; false with the reason when it is not a FAT's this reader
// trusts.
bool ReadFatGeometry(const std::uint8_t* boot, std::uint64_t volumeBytes, FatGeometry* g, std::string* why);

// The entries of a volume's first allocation table, read through `read`
// a piece (whole sectors) at a time.
class FatTable {
public:
    FatTable(const SectorReader& read, const FatGeometry& g) : read_(read), g_(g) {}
    // The entry of cluster `n` (below clusters + 2); false when its piece
    // of the table cannot be read.
    bool Entry(std::uint64_t n, std::uint32_t* value);

private:
    static constexpr std::uint64_t kPiece = 1u << 20;
    const SectorReader& read_;
    const FatGeometry& g_;
    std::vector<std::uint8_t> piece_;
    std::uint64_t pieceAt_ = 0, loaded_ = 0;  // the table bytes in `piece_`
};

}  // namespace tav
