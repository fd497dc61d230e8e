/*
 * Maps transfer result codes to fixed user texts, and builds the two messages a backup gives when
 * its image's disk lacks room.
 */
#include "engine/engine_error.h"

namespace tav {

void EngineErrorText(std::int32_t code, std::string& text) {
    // Codes 1 to 23 and 27 to 32 share one text. Code 28 is left out of that range and matches no
    // branch, so it leaves `text` unchanged, as any other code without a branch does.
    if (code == kEngineNoError) text = "Not found Error!";
    else if ((code >= 1 && code <= 23) || (code >= kEngineSourceFailed && code <= kEngineDestinationInvalid &&
                                           code != kEngineWriteFailed))
        text = "Running Error!";
    else if (code == kEngineBackupNoSpace || code == kEngineDestTooSmall) text = "The disk space is not enough.";
    else if (code == kEngineStopped) text = " The operation is stopped.";
    else if (code == kEngineFinished) text = "The copy is completed.";
}

std::string ImageDiskTooSmall(std::uint64_t room, std::uint64_t least, bool compressed) {
    return "the image's disk has " + std::to_string(room) + " bytes free, and the image cannot take fewer than " +
           std::to_string(least) + (compressed ? " however well it compresses" : " stored uncompressed") +
           " (nothing was written)";
}

std::string ImageDiskFull(const std::string& image, std::uint64_t at) {
    return "the image's disk is full: no room is left there for " + image + ", " + std::to_string(at) +
           " bytes into it; the unfinished image is removed. Free some room there or put the image on a larger disk";
}

}  // namespace tav
