// CRC-32 (the zlib polynomial), as GPT headers and entry arrays carry it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav::platform {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);

}  // namespace tav::platform
