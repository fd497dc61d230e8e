// Sequential reading of an image file: small pieces (run records and the
// data of small runs) come from one read-ahead buffer, large ones straight
// into the caller's memory.
#pragma once

#include <cstdint>
#include <memory>

namespace tav {

class ImageFileReader {
public:
    static constexpr std::uint32_t kWindow = 1u << 20;

    ImageFileReader(std::intptr_t file, std::uint64_t size);
    // Whole-length read at `position`; false when it cannot be read.
    bool Read(void* out, std::uint32_t length, std::uint64_t position);

private:
    std::intptr_t file_;
    std::uint64_t size_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t windowStart_ = 0;
    std::uint32_t windowLength_ = 0;
};

}  // namespace tav
