// UTF-16LE text as stored on disk (GPT names, registry strings) turned into
// UTF-8, up to the first NUL or `units` code units. Characters outside the
// basic plane come out as their two halves, each encoded on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_order.h"

namespace tav {

inline std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t c = Le16(data + 2 * i);
        if (c == 0) break;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace tav
