// The checksum that proves an image complete and unchanged: XXH3 128-bit
// over every byte of the image, kept in a file beside it
// ("IMAGE.xxh128", one line as xxhsum -H2 writes it, so that the pair can be
// checked with that tool too). Images made before it have none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/device_io.h"

namespace tav {

class ImageDigest {
public:
    ImageDigest();
    ~ImageDigest();
    ImageDigest(const ImageDigest&) = delete;
    ImageDigest& operator=(const ImageDigest&) = delete;
    void Update(const void* data, std::size_t length);
    // 32 lowercase hex digits, as xxhsum prints them.
    std::string Hex() const;
    // The same 128 bits as 16 bytes, most significant first.
    std::array<std::uint8_t, 16> Bytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// XXH3 64-bit over `first` followed by `second` (a block's header fields
// and its data).
std::uint64_t BlockChecksum(const void* first, std::size_t firstLength, const void* second, std::size_t secondLength);

// The checksum file that belongs to `image`.
std::string ChecksumPathFor(const std::string& image);

// Writes the line for `image` with checksum `hex` into the open, empty
// `file` (flushed); false on failure.
bool WriteChecksumFile(std::intptr_t file, const std::string& image, const std::string& hex);

enum class ChecksumState { kMatches, kNone, kMismatch, kUnreadable };

// Reads the image whole and compares it with its checksum file. `stop`,
// polled between reads, ends the check early (kUnreadable). Only regular
// files are read: a checksum file of another kind (a FIFO, a device) is
// kUnreadable, never waited on.
ChecksumState CheckImageChecksum(const std::string& image, const std::function<bool()>& stop = {});
// The same for the image already open as `file` (read through that handle,
// whatever `image` names by now); `image` names its checksum file.
ChecksumState CheckImageChecksum(platform::Handle file, const std::string& image, const std::function<bool()>& stop = {});

}  // namespace tav
