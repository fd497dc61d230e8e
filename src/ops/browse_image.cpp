#include "ops/browse_image.h"

#include <memory>

#include "engine/image_volume.h"
#include "platform/browse_mount.h"

namespace tav::ops {

bool BrowseImage(const std::string& image, const std::string& folder, std::string* error) {
    // Judged here first, so a bad image is named before anything is mounted;
    // the server opens it again for itself.
    if (OpenImageVolume(image, error) == nullptr) {
        *error = image + " cannot be browsed: " + *error;
        return false;
    }
    return platform::MountBrowsedVolume(
        folder,
        [image](platform::ServedBytes* bytes, std::string* why) {
            std::shared_ptr<ImageVolume> volume = OpenImageVolume(image, why);
            if (!volume) return false;
            bytes->size = volume->Size();
            bytes->read = [volume](std::uint64_t offset, void* buffer, std::size_t length, std::string* e) {
                return volume->Read(offset, buffer, length, e);
            };
            return true;
        },
        error);
}

bool EndBrowse(const std::string& folder, bool lazily, std::string* error) {
    return platform::UnmountBrowsedVolume(folder, lazily, error);
}

}  // namespace tav::ops
