// An image kept in parts: IMAGE, IMAGE.2, IMAGE.3 … in one folder, whose
// concatenation is the image. Every part but the last is as long as the
// first; the last is not empty and no longer. Read as one file through one
// handle that FileSize, ReadFileAt and CloseFile accept like any other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace tav::platform {

// The longest file FAT32 holds: where an image on FAT32 is split by itself.
inline constexpr std::uint64_t kFat32PartBytes = (4ull << 30) - 1;

// The name of part `part` (1 is IMAGE itself, then IMAGE.2, …).
std::string ImagePartPath(const std::string& image, std::uint32_t part);

// The numbers of the parts standing beside `image` (IMAGE.N, N ≥ 2, in
// decimal without leading zeros), ascending; IMAGE itself is not counted.
std::vector<std::uint32_t> ImagePartsBeside(const std::string& image);

// The part number that the folder entry `entry` gives beside `image`:
// IMAGE.N with N ≥ 2 in decimal without leading zeros; 0 for any other name.
std::uint32_t ImagePartNumber(const std::string& image, const std::string& entry);

// What was found of one part: its number (1 is IMAGE itself), whether it
// opened as a regular file, and its size.
enum class ImagePartKind : std::uint8_t { kRegular, kNotRegular, kSizeUnknown };
struct ImagePartFound {
    std::uint32_t number = 0;
    ImagePartKind kind = ImagePartKind::kRegular;
    std::uint64_t size = 0;
};

// Judges the parts found, in the order of their numbers: empty when they
// join into one image (numbered 1, 2, … without a gap, all regular files of
// known size, every part but the last as long as the first, the last 1 to
// as long, all together no longer than a file can be), with the start of
// each part in the whole and then the whole's length in `starts`; otherwise
// why not, naming the part.
std::string JudgeImageParts(const std::string& image, const std::vector<ImagePartFound>& parts,
                            std::vector<std::uint64_t>* starts);

// Opens IMAGE and every part beside it as one file. kInvalidHandle with the
// reason (naming the part) when a part is missing, is no regular file, or
// is longer or shorter than the parts allow; LastError() is EINVAL then,
// or why IMAGE itself cannot be opened.
Handle OpenImageParts(const std::string& image, std::string* problem);

// The bytes [at, at + length) of the open file `whole` (a regular file, or
// the parts OpenImageParts joined) read as a file of their own, through a
// handle that FileSize, ReadFileAt and CloseFile accept: a part of a disk
// image. `whole` stays the caller's, open until the window is closed.
// kInvalidHandle when the range is empty or not inside `whole`.
Handle OpenImageWindow(Handle whole, std::uint64_t at, std::uint64_t length);
// The same window, owning `whole`: closing the window closes `whole` too,
// so that a caller can hand out a partition of a disk image as one handle.
// When it fails, `whole` stays open and the caller's.
Handle OpenOwningWindow(Handle whole, std::uint64_t at, std::uint64_t length);

// True when the folder holding `path` is on a FAT file system (FAT12, 16 or
// 32: what the kernel's msdos and vfat drivers mount), where no file may
// pass kFat32PartBytes.
bool FolderIsFat(const std::string& path);

}  // namespace tav::platform
