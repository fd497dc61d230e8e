// The checksum that proves an image complete and unchanged: XXH3 128-bit
// over every byte of the image, kept in a file beside it
// ("IMAGE.xxh128", one line as xxhsum -H2 writes it, so that the pair can be
// checked with that tool too). Images made before it have none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// XXH3 64-bit over bytes that come in pieces (an end record read a piece
// at a time).
class Checksum64 {
public:
    Checksum64();
    ~Checksum64();
    Checksum64(const Checksum64&) = delete;
    Checksum64& operator=(const Checksum64&) = delete;
    void Update(const void* data, std::size_t length);
    std::uint64_t Value() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The checksum file that belongs to `image`.
std::string ChecksumPathFor(const std::string& image);

// Writes the line for `image` with checksum `hex` into the open, empty
// `file` (flushed); false on failure.
bool WriteChecksumFile(std::intptr_t file, const std::string& image, const std::string& hex);

enum class ChecksumState { kMatches, kNone, kMismatch, kUnreadable };

// Reads the checksum file that belongs to `image`: kMatches with its 32
// hex digits in `hex` when it holds a checksum, kNone when there is none,
// kMismatch when it holds no checksum, kUnreadable when it cannot be read
// or is not a regular file (a FIFO is never waited on).
ChecksumState ReadChecksumFile(const std::string& image, std::string* hex);

}  // namespace tav
