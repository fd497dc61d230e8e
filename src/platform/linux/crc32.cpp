#include "platform/crc32.h"

#include <zlib.h>

namespace tav::platform {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed very long buffers in pieces.
    while (length > 0) {
        const uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace tav::platform
