// A FAT volume (an EFI system partition) carried onto a partition of
// another size: made anew there with the same kind of FAT, volume ID and
// label, and every file and folder copied into it with its times and its
// attributes (hidden, system, read-only, archive).
#pragma once

#include <cstdint>
#include <string>

namespace tav {

// What the files of a FAT volume add up to, as mdir lists them (every
// folder, hidden files too): their count and their bytes. A problem, when
// the volume cannot be listed, in `problem`.
struct FatContent {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
FatContent ListFatContent(const std::string& volume, std::string* problem);

// The smallest partition a FAT volume holding `content` can be made anew
// on: its files, a cluster's slack each, the tables and folders, and the
// least size of its kind of FAT (FAT32 needs 65,525 clusters).
std::uint64_t SmallestFatVolume(const FatContent& content, bool fat32);

// `from` and `to` are devices (or files) holding the volumes; `toStart` is
// the destination partition's first sector on its disk, which the new boot
// sector records; `volumeBytes` the size of the source partition, which
// its files cannot add up to more than (a damaged or crafted FAT whose
// chains are shared among files is refused before anything is copied).
// False with the reason when a tool fails; `to` then holds no usable volume.
bool RebuildFatVolume(const std::string& from, const std::string& to, std::uint64_t toStart, std::uint64_t volumeBytes,
                      std::string* problem);

}  // namespace tav
