// Result codes a transfer ends with, and their texts for the user.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

enum EngineError : std::int32_t {
    kEngineNoError = 0,
    // 1 to 21: the open and lock codes of the device (2, 12, 13, 14, 16, 17)
    kEngineBadImageStart = 4,    // the image's first chunk is not $MFT's record 0
    kEngineImageCreate = 22,     // the image file cannot be created
    kEngineImageOpen = 23,       // the image file cannot be opened or sized
    kEngineBackupNoSpace = 24,   // the image's drive has too little free space
    kEngineStopped = 25,         // stopped by the user
    kEngineDestTooSmall = 26,    // the destination has too little free space
    kEngineSourceFailed = 27,    // the source cannot be read, or is not an NTFS volume Tavolin handles
    kEngineWriteFailed = 28,     // a write to the destination failed
    kEngineRunListFull = 29,     // a relocated run list does not fit its file record
    kEngineClusterMismatch = 30,  // source and destination cluster sizes differ
    kEngineImageWrite = 31,      // a write to the image file failed
    kEngineDestinationInvalid = 32,  // the destination is not an NTFS volume Tavolin can write
    kEngineFinished = 255,
};

// Replaces `text` with the user text for `code`; an unknown code leaves the
// text as it was.
void EngineErrorText(std::int32_t code, std::string& text);

// Why a backup is refused before it writes: its image's disk has `room`
// bytes free, and no image of what it carries takes fewer than `least`.
std::string ImageDiskTooSmall(std::uint64_t room, std::uint64_t least, bool compressed);
// Why a backup stopped when the disk of its image `image` filled, `at`
// bytes into the image.
std::string ImageDiskFull(const std::string& image, std::uint64_t at);

}  // namespace tav
