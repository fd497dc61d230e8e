// `probe` and the restore page's first look at an image: its header, its
// walk from end to end and its checksum file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tav::ops {

// What an image's header says.
struct ImageHeaderFacts {
    char sourceLetter = 0;  // 0: none recorded
    std::uint32_t systemFlag = 0;
    std::uint32_t bytesPerCluster = 0;
};

// Whether the image matches its checksum file.
enum class ImageChecksum { kMatches, kNone, kMismatch, kUnreadable };

struct ImageProbe {
    ImageHeaderFacts header;
    std::uint64_t fileBytes = 0;
    std::uint64_t runs = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t recordCount = 0;  // file records
    bool wellFormed = false;
    std::string problem;  // why not, when !wellFormed
    ImageChecksum checksum = ImageChecksum::kUnreadable;
    // Whether a restore may rely on the image.
    bool Sound() const {
        return wellFormed && (checksum == ImageChecksum::kMatches || checksum == ImageChecksum::kNone);
    }
};

// The header of the image at `path`; false when it is no usable image.
bool ReadImageHeader(const std::string& path, ImageHeaderFacts* facts);

// Judges the image at `path` from end to end through one descriptor, so
// that what is judged is what is checksummed. False with the reason in
// `error` when it is not a readable regular file or has no usable header.
bool ProbeImage(const std::string& path, const std::function<bool()>& stopWanted, ImageProbe* probe,
                std::string* error);

}  // namespace tav::ops
