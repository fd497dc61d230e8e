// The proof of an image before a restore may rely on it, in one read of
// every byte: of a version-2 image each block in order (its header,
// checksum, and that it unpacks to exactly its clear size) and the hash of
// every byte before the end record against the end record's; of either
// version, the hash of the whole image against its checksum file when
// there is one (a matching checksum file adds a proof, it replaces none).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/image_digest.h"
#include "platform/device_io.h"

namespace tav {

struct ImageProof {
    int version = 0;
    bool blocksProven = false;    // version 2: every block read in order and sound
    bool endHashMatches = false;  // version 2: bytes 0 .. E - 1 hash to the end record's hash
    ChecksumState checksum = ChecksumState::kUnreadable;  // the checksum file against the whole image
    bool stopped = false;
    std::string problem;  // what failed first, when something did
    // What a restore reading the image in order must hash to
    // (ImageFileReader::ImageHashMatches): of a version-2 image the hash of
    // bytes 0 .. E - 1, of a version-1 image that of every byte.
    std::array<std::uint8_t, 16> followHash{};
    // Whether a restore may rely on the image: a version-1 image without a
    // checksum file has no proof, and passes with a warning.
    bool Sound() const {
        const bool sum = checksum == ChecksumState::kMatches || checksum == ChecksumState::kNone;
        if (stopped || !problem.empty()) return false;
        return version == 2 ? blocksProven && endHashMatches && sum : version == 1 && sum;
    }
};

// Proves the image open as `file` (read through that handle, whatever
// `image` names by now); `image` names its checksum file. `stop`, polled
// between reads, ends the proof early (stopped).
// An empty `image` has no checksum file. `tap`, when given, takes every byte of the file in order as it is read
// (a disk image's hash, read a container at a time).
ImageProof ProveImage(platform::Handle file, const std::string& image, const std::function<bool()>& stop = {},
                      ImageDigest* tap = nullptr);

}  // namespace tav
