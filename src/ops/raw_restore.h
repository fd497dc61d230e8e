// Restoring a raw image: every clear byte of the image onto the same byte
// of the destination, nothing in them parsed, nothing formatted or moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ops/claims.h"
#include "ops/operation.h"
#include "platform/device_io.h"

namespace tav {
class ImageStreamReader;
}

namespace tav::ops {

// Claims the destination and refuses it, naming both sizes, when it is
// smaller than the volume the image holds (`volumeBytes()` when it runs).
Step RawDestinationStep(std::string dest, std::shared_ptr<Claims> claims, std::function<std::uint64_t()> volumeBytes);

// Writes the image (`file`, or `stream` when given) onto `dest` from its
// first byte. A run that fails or is stopped after its first write says
// that the destination is left half written. Onto a `blank` destination
// (a new scratch file, all zeros) pieces of zeros are not written.
StepReport WriteRawImage(Operation& o, Observer& observer, platform::Handle file,
                         const std::shared_ptr<ImageStreamReader>& stream, const std::string& dest,
                         std::uint64_t volumeBytes, bool blank = false);

}  // namespace tav::ops
