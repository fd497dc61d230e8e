// The .tvb backup image's clear bytes: a 40-byte header, then for every run
// a 40-byte record followed by the run's data (none for a sparse run). A
// version-1 image is these bytes; a version-2 image holds them in blocks
// (see image_blocks.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tav {

inline constexpr std::uint32_t kImageHeaderBytes = 40;
inline constexpr std::uint32_t kImageRecordBytes = 40;
inline constexpr std::uint16_t kImageMarker = 0xFFFF;

struct BackupImageHeader {
    std::uint8_t sourceLetter = 0;
    std::uint8_t systemFlag = 0;
    std::uint32_t bytesPerCluster = 0;
};

struct ImageExtentRecord {
    std::uint64_t mftRecord = 0;
    std::uint64_t runBytes = 0;
    std::uint64_t sequence = 0;
    std::uint32_t dataBytes = 0;  // the first chunk's length; 0 for a sparse run
    std::uint32_t runIndex = 0;
    std::uint16_t attributeId = 0;
};

std::array<std::uint8_t, kImageHeaderBytes> EncodeImageHeader(const BackupImageHeader& h);
// False when the marker at offset 38 is not 0xFFFF.
bool DecodeImageHeader(const std::uint8_t* bytes, BackupImageHeader* h);
std::array<std::uint8_t, kImageRecordBytes> EncodeImageRecord(const ImageExtentRecord& r);
bool DecodeImageRecord(const std::uint8_t* bytes, ImageExtentRecord* r);

// Reads the header of the image at `path` (of either version): 1 when it
// is a usable image, 0 when it cannot be opened, is not a regular file, its
// framing is damaged, it is shorter than 40 bytes or lacks the marker.
int ProbeImageFile(std::uint8_t header[kImageHeaderBytes], const std::string& path);

}  // namespace tav
