// A small NTFS volume for the free-space fuzz target and its test: the
// volume's sector count (8 bytes), $Bitmap's file record (1024 bytes) and
// the clusters behind the $MFT come from the input; the boot sector and
// $MFT's own record are well formed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/fixups.h"
#include "ntfs/layout.h"

namespace tavfuzz {

inline constexpr std::size_t kMftAt = 2048;      // cluster 4 of 512 bytes
inline constexpr std::size_t kMftRecords = 16;
inline constexpr std::size_t kDataAt = kMftAt + kMftRecords * 1024;

inline void PutMftRecordZero(std::uint8_t* r) {
    tav::PutLe32(r, tav::ntfs::kFileSignature);
    tav::PutLe16(r + 0x04, 0x30);  // update sequence array
    tav::PutLe16(r + 0x06, 3);
    tav::PutLe16(r + 0x14, 0x38);  // first attribute
    tav::PutLe16(r + 0x16, tav::ntfs::kRecordInUse);
    tav::PutLe32(r + 0x18, 0x38 + 0x48 + 8);
    tav::PutLe32(r + 0x1C, 1024);
    std::uint8_t* a = r + 0x38;  // unnamed non-resident $DATA: 32 clusters at LCN 4
    tav::PutLe32(a, tav::ntfs::kAttrTypeData);
    tav::PutLe32(a + 4, 0x48);
    a[8] = 1;
    tav::PutLe16(a + 0x0A, 0x40);
    tav::PutLe64(a + 0x18, 31);
    tav::PutLe16(a + 0x20, 0x40);
    tav::PutLe64(a + 0x28, kMftRecords * 1024);
    tav::PutLe64(a + 0x30, kMftRecords * 1024);
    tav::PutLe64(a + 0x38, kMftRecords * 1024);
    const std::uint8_t runs[] = {0x11, 0x20, 0x04, 0x00};
    std::memcpy(a + 0x40, runs, sizeof runs);
    tav::PutLe32(a + 0x48, tav::ntfs::kAttrTypeEnd);
    tav::PrepareFixups(r, 1024);
}


// The volume's bytes, or nothing when the input is too short.
inline std::vector<std::uint8_t> FreeSpaceVolume(const std::uint8_t* data, std::size_t size) {
    if (size < 8 + 1024) return {};
    std::vector<std::uint8_t> volume(kDataAt + (size - 8 - 1024), 0);
    std::uint8_t boot[512] = {};
    std::memcpy(boot + 3, "NTFS    ", 8);
    tav::PutLe16(boot + 0x0B, 512);
    boot[0x0D] = 1;
    std::memcpy(boot + 0x28, data, 8);  // sectors, as the input claims
    tav::PutLe64(boot + 0x30, kMftAt / 512);
    tav::PutLe64(boot + 0x38, kMftAt / 512 + 2);
    boot[0x40] = 0xF6;  // 1024-byte records
    boot[510] = 0x55;
    boot[511] = 0xAA;
    std::copy(boot, boot + sizeof boot, volume.begin());
    PutMftRecordZero(volume.data() + kMftAt);
    std::uint8_t* bitmapRecord = volume.data() + kMftAt + tav::ntfs::kBitmapRecordNumber * 1024;
    std::memcpy(bitmapRecord, data + 8, 1024);
    tav::PrepareFixups(bitmapRecord, 1024);
    std::memcpy(volume.data() + kDataAt, data + 8 + 1024, size - 8 - 1024);

    return volume;
}

}  // namespace tavfuzz
