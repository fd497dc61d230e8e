#include "engine/image_digest.h"

#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "engine/backup_writer.h"
#include "platform/image_parts.h"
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
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
    std::array<std::uint8_t, 16> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = canonical.digest[i];
    return out;
}

std::string ImageDigest::Hex() const {
    std::string hex;
    char two[3];
    for (unsigned char b : Bytes()) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::uint64_t BlockChecksum(const void* first, std::size_t firstLength, const void* second, std::size_t secondLength) {
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr) return 0;
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, first, firstLength);
    XXH3_64bits_update(state, second, secondLength);
    const std::uint64_t h = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return h;
}

struct Checksum64::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

Checksum64::Checksum64() : state_(std::make_unique<State>()) { XXH3_64bits_reset(state_->xxh); }
Checksum64::~Checksum64() = default;
void Checksum64::Update(const void* data, std::size_t length) { XXH3_64bits_update(state_->xxh, data, length); }
std::uint64_t Checksum64::Value() const { return XXH3_64bits_digest(state_->xxh); }

std::string ChecksumPathFor(const std::string& image) { return image + ".xxh128"; }

bool WriteChecksumFile(std::intptr_t file, const std::string& image, const std::string& hex) {
    const std::size_t slash = image.rfind('/');
    const std::string line = hex + "  " + (slash == std::string::npos ? image : image.substr(slash + 1)) + "\n";
    return platform::WriteFileAt(file, line.data(), static_cast<std::uint32_t>(line.size()), 0) &&
           platform::SyncFile(file);
}

ChecksumState ReadChecksumFile(const std::string& image, std::string* hex) {
    platform::Handle c = platform::OpenFileForReading(ChecksumPathFor(image));
    if (c == platform::kInvalidHandle)
        return platform::LastError() == ENOENT ? ChecksumState::kNone : ChecksumState::kUnreadable;
    char line[64] = {};
    std::uint64_t size = 0;
    const bool read = platform::FileSize(c, &size) && size >= 32 && platform::ReadFileAt(c, line, 32, 0);
    platform::CloseFile(c);
    if (!read) return ChecksumState::kMismatch;
    hex->assign(line, 32);
    return ChecksumState::kMatches;
}

ChecksumState CheckImageChecksum(platform::Handle f, const std::string& image, const std::function<bool()>& stop) {
    std::string expected;
    const ChecksumState file = ReadChecksumFile(image, &expected);
    if (file != ChecksumState::kMatches) return file;
    std::uint64_t size = 0;
    if (f == platform::kInvalidHandle || !platform::FileSize(f, &size)) return ChecksumState::kUnreadable;
    ImageDigest digest;
    std::vector<std::uint8_t> buffer(4u << 20);
    for (std::uint64_t at = 0; at < size;) {
        if (stop && stop()) return ChecksumState::kUnreadable;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (ReadFileRetry(f, buffer.data(), n, at) != 1) return ChecksumState::kUnreadable;
        digest.Update(buffer.data(), n);
        at += n;
    }
    return digest.Hex() == expected ? ChecksumState::kMatches : ChecksumState::kMismatch;
}

ChecksumState CheckImageChecksum(const std::string& image, const std::function<bool()>& stop) {
    std::string partsProblem;
    platform::Handle f = platform::OpenImageParts(image, &partsProblem);
    if (f == platform::kInvalidHandle) return ChecksumState::kUnreadable;
    const ChecksumState state = CheckImageChecksum(f, image, stop);
    platform::CloseFile(f);
    return state;
}

}  // namespace tav
