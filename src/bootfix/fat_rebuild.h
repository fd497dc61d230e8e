// A FAT volume (an EFI system partition) carried onto a partition of
// another size: made anew there with the same kind of FAT, volume ID and
// label, and every file and folder copied into it with its times and its
// attributes (hidden, system, read-only, archive).
#pragma once

#include <cstdint>
#include <string>

namespace tav {

// `from` and `to` are devices (or files) holding the volumes; `toStart` is
// the destination partition's first sector on its disk, which the new boot
// sector records; `volumeBytes` the size of the source partition, which
// its files cannot add up to more than (a damaged or crafted FAT whose
// chains are shared among files is refused before anything is copied).
// False with the reason when a tool fails; `to` then holds no usable volume.
bool RebuildFatVolume(const std::string& from, const std::string& to, std::uint64_t toStart, std::uint64_t volumeBytes,
                      std::string* problem);

}  // namespace tav
