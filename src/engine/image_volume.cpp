#include "engine/image_volume.h"

#include "engine/image_format.h"

namespace tav {

std::unique_ptr<ImageVolume> OpenImageVolume(const std::string& path, std::string* error) {
    std::uint8_t header[kImageHeaderBytes];
    if (ProbeImageFile(header, path) == 1) {
        // The first images keep each run with the file it belongs to, not
        // with its place on the volume: their volume exists only once
        // restored.
        *error = "it was made by an earlier version, which keeps no volume places; restore it to see its files";
        return nullptr;
    }
    *error = "it is not a backup image that can be read";
    return nullptr;
}

}  // namespace tav
