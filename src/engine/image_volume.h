// The source volume as an image holds it, read at any volume offset: the
// clusters of every run the image carries, from its clear bytes (through
// the block index of a version-2 image, so that a read costs one block),
// and zeros for the clusters it does not carry (they were free). For a
// browser of images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_reader.h"
#include "engine/image_summary.h"

namespace tav {

class ImageVolumeReader {
public:
    // `image` stays open while the reader is used; `summary` is its
    // judgement (it must be ok).
    ImageVolumeReader(std::intptr_t image, const ImageSummary& summary);
    bool Open();
    // The source volume's size in bytes.
    std::uint64_t VolumeBytes() const { return volumeBytes_; }
    // `length` bytes of the volume from byte `offset`; false when they lie
    // beyond the volume or the image cannot be read there (Problem).
    bool Read(void* out, std::uint64_t length, std::uint64_t offset);
    const std::string& Problem() const { return reader_.Problem(); }

private:
    struct Piece {
        std::uint64_t volumeAt = 0;  // byte of the volume
        std::uint64_t bytes = 0;
        std::uint64_t clearAt = 0;   // clear byte of the image
    };
    ImageFileReader reader_;
    std::vector<Piece> pieces_;  // sorted by volumeAt, apart
    std::uint64_t volumeBytes_ = 0;
};

}  // namespace tav
