// What a copy or a restore must place on its destination, counted exactly,
// and the room a freshly formatted destination offers for it.
#pragma once

#include <cstdint>

namespace tav {

struct SpaceNeeded {
    std::uint64_t mftClusters = 0;        // the copied $MFT (its records, not its slack)
    std::uint64_t mftBitmapClusters = 0;  // $MFT's record bitmap
    std::uint64_t dataClusters = 0;       // every run outside $MFT
    std::uint64_t Total() const { return mftClusters + mftBitmapClusters + dataClusters; }
};

// `recordCount` records of 1024 bytes and `dataBytes` of runs outside $MFT.
SpaceNeeded SpaceToPlace(std::uint64_t recordCount, std::uint64_t dataBytes, std::uint64_t clusterBytes);

// The clusters a volume formatted by mkntfs over `deviceBytes` leaves for
// what a transfer places: all but its boot sectors and its cluster bitmap,
// which stay. The volume ends one sector before the device (the backup
// boot sector).
std::uint64_t FreshVolumeRoom(std::uint64_t deviceBytes, std::uint64_t clusterBytes);

}  // namespace tav
