/*
 * Wraps XXH3 streaming states for the image-wide 128-bit hash and the 64-bit block checksum, and
 * reads and writes the checksum file kept beside an image. Each hasher owns one XXH3 state, made
 * by its State and freed with it; the constructor resets it and Update feeds bytes in order.
 * Bytes, Hex and Value read the digest without ending the stream, so more bytes may still follow.
 * The checksum file's single line is the hex digest, two spaces and the image's file name.
 */
#include "engine/image_digest.h"

#include <xxhash.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"

namespace tav {

struct ImageDigest::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

ImageDigest::ImageDigest() : state_(std::make_unique<State>()) { XXH3_128bits_reset(state_->xxh); }
ImageDigest::~ImageDigest() = default;

void ImageDigest::Update(const void* data, std::size_t length) { XXH3_128bits_update(state_->xxh, data, length); }

std::array<std::uint8_t, 16> ImageDigest::Bytes() const {
    XXH128_canonical_t canonical;
    // The canonical form puts the 128-bit hash most significant byte first, so Bytes and Hex give
    // the order xxhsum prints.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
    std::array<std::uint8_t, 16> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = canonical.digest[i];
    return out;
}

std::string ImageDigest::Hex() const {
    std::string hex;
    char two[3];
    // Each byte becomes two lowercase digits, so 16 bytes give the 32-digit string that is
    // compared with the checksum file's.
    for (unsigned char b : Bytes()) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

struct Checksum64::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

Checksum64::Checksum64() : state_(std::make_unique<State>()) { XXH3_64bits_reset(state_->xxh); }
Checksum64::~Checksum64() = default;
void Checksum64::Update(const void* data, std::size_t length) { XXH3_64bits_update(state_->xxh, data, length); }
std::uint64_t Checksum64::Value() const { return XXH3_64bits_digest(state_->xxh); }

// A fresh state per call hashes the two spans exactly as one contiguous buffer would, so a
// header's fields and its stored bytes need not sit together in memory.
std::uint64_t BlockChecksum(const void* first, std::size_t firstLength, const void* second, std::size_t secondLength) {
    Checksum64 sum;
    sum.Update(first, firstLength);
    sum.Update(second, secondLength);
    return sum.Value();
}

std::string ChecksumPathFor(const std::string& image) { return image + ".xxh128"; }

bool WriteChecksumFile(std::intptr_t file, const std::string& image, const std::string& hex) {
    const std::size_t slash = image.rfind('/');
    // Only the name after the last '/' goes in the line; e.g. /mnt/b/vol.tvb gives the hex digits,
    // two spaces, vol.tvb and a newline.
    const std::string line = hex + "  " + (slash == std::string::npos ? image : image.substr(slash + 1)) + "\n";
    // The line goes at offset 0 and is synced before success is reported; a failed write skips the
    // sync.
    return platform::WriteFileAt(file, line.data(), static_cast<std::uint32_t>(line.size()), 0) &&
           platform::SyncFile(file);
}

ChecksumState ReadChecksumFile(const std::string& image, std::string* hex) {
    platform::Handle c = platform::OpenFileForReading(ChecksumPathFor(image));
    if (c == platform::kInvalidHandle)
        return platform::LastError() == ENOENT ? ChecksumState::kNone : ChecksumState::kUnreadable;
    char line[64] = {};
    std::uint64_t size = 0;
    // Only the first 32 bytes, the hex digits that open the line, are taken; a shorter file holds
    // no checksum.
    const bool read = platform::FileSize(c, &size) && size >= 32 && platform::ReadFileAt(c, line, 32, 0);
    platform::CloseFile(c);
    if (!read) return ChecksumState::kMismatch;
    hex->assign(line, 32);
    return ChecksumState::kMatches;
}

}  // namespace tav
