#include "engine/image_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/backup_writer.h"

namespace tav {

ImageFileReader::ImageFileReader(std::intptr_t file, std::uint64_t size)
    : file_(file), size_(size), window_(new std::uint8_t[kWindow]) {}

bool ImageFileReader::Read(void* out, std::uint32_t length, std::uint64_t position) {
    if (position > size_ || length > size_ - position) return false;
    if (position >= windowStart_ && position + length <= windowStart_ + windowLength_) {
        std::memcpy(out, window_.get() + (position - windowStart_), length);
        return true;
    }
    if (length >= kWindow / 4) return ReadFileRetry(file_, out, length, position) == 1;
    const std::uint32_t fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, size_ - position));
    if (ReadFileRetry(file_, window_.get(), fill, position) != 1) {
        windowLength_ = 0;
        return false;
    }
    windowStart_ = position;
    windowLength_ = fill;
    std::memcpy(out, window_.get(), length);
    return true;
}

}  // namespace tav
