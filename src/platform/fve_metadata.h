// The FVE metadata of a BitLocker volume, judged before any BitLocker
// reader sees the volume: the boot sector's offsets of the three metadata
// blocks, each block's header, the metadata header inside it and every
// entry, nested ones too, within its bounds. Outside bytes only; nothing
// here decrypts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tav::platform {

// Reads exactly `length` bytes at byte `offset` of the volume; false when
// they cannot all be read.
using FveRead = std::function<bool(std::uint64_t offset, std::uint8_t* buffer, std::size_t length)>;

// The largest metadata block a header may claim (its 16-bit size in units
// of 16 bytes).
constexpr std::size_t kFveBlockLimit = 0xffff * 16;

// "" when the metadata of the volume whose first sector is `bootSector`
// (512 bytes) and whose size is `volumeBytes` is sound; otherwise what is
// wrong with it, as a phrase ("the second metadata block's size ...").
std::string JudgeFveMetadata(const std::uint8_t* bootSector, std::uint64_t volumeBytes, const FveRead& read);

}  // namespace tav::platform
