#include "ops/browse_image.h"

#include <memory>

#include "engine/disk_image.h"
#include "engine/image_summary.h"
#include "engine/image_volume.h"
#include "platform/browse_mount.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav::ops {
namespace {

// An image opened and judged, its volume readable at any offset; the file
// is held for as long as the reader lives.
struct OpenedImage {
    platform::Handle file = platform::kInvalidHandle;
    std::unique_ptr<ImageVolumeReader> volume;
    ~OpenedImage() {
        volume.reset();
        if (file != platform::kInvalidHandle) platform::CloseFile(file);
    }
};

std::shared_ptr<OpenedImage> OpenImage(const std::string& path, std::string* error) {
    auto image = std::make_shared<OpenedImage>();
    std::string partsProblem;
    image->file = OpenImagePath(path, &partsProblem);
    if (image->file == platform::kInvalidHandle) {
        *error = partsProblem.empty() ? std::string("it is not a regular file that can be read") : partsProblem;
        return nullptr;
    }
    const ImageSummary summary = SummarizeImage(image->file);
    if (!summary.ok) {
        *error = summary.problem;
        return nullptr;
    }
    image->volume = std::make_unique<ImageVolumeReader>(image->file, summary);
    if (!image->volume->Open()) {
        *error = image->volume->Problem();
        return nullptr;
    }
    if (image->volume->VolumeBytes() == 0) {
        *error = "it holds no volume to show";
        return nullptr;
    }
    return image;
}

}  // namespace

bool BrowseImage(const std::string& image, const std::string& folder, bool allUsers, std::string* error) {
    // Opened and judged here, before anything is mounted, and served as
    // opened: the server never looks the path up again (it runs from the
    // root folder, where a relative path names something else).
    std::shared_ptr<OpenedImage> opened = OpenImage(image, error);
    if (opened == nullptr) {
        *error = image + " cannot be browsed: " + *error;
        return false;
    }
    platform::BrowseViewers viewers;
    viewers.owner = platform::RequestingUser();
    viewers.allUsers = allUsers;
    return platform::MountBrowsedVolume(
        folder,
        [opened](platform::ServedBytes* bytes, std::string*) {
            bytes->size = opened->volume->VolumeBytes();
            bytes->read = [opened](std::uint64_t offset, void* buffer, std::size_t length, std::string* e) {
                if (opened->volume->Read(buffer, length, offset)) return true;
                *e = opened->volume->Problem();
                return false;
            };
            return true;
        },
        viewers, error);
}

bool EndBrowse(const std::string& folder, bool lazily, std::string* error) {
    return platform::UnmountBrowsedVolume(folder, lazily, error);
}

}  // namespace tav::ops
