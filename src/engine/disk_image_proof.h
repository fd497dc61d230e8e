// The proof of a disk image before a restore relies on it, in one read of
// every byte: each of its containers proven as an image of its own (every
// block in order, its bytes against its end record's hash), and the whole
// file against its checksum file when there is one.
#pragma once

#include <functional>
#include <string>

#include "engine/disk_image.h"
#include "engine/image_digest.h"

namespace tav {

struct DiskImageProof {
    bool stopped = false;
    std::string problem;  // what failed first
    ChecksumState checksum = ChecksumState::kUnreadable;
    int containers = 0;  // proven
    bool Sound() const {
        return !stopped && problem.empty() && (checksum == ChecksumState::kMatches || checksum == ChecksumState::kNone);
    }
};

// Proves the disk image open as `file`, judged as `judged`; `image` names
// its checksum file.
DiskImageProof ProveDiskImage(platform::Handle file, const DiskImage& judged, const std::string& image,
                              const std::function<bool()>& stop = {});

}  // namespace tav
