/*
 * Opens an image file, summarizes it and wraps its volume in a reader, then serves that reader's
 * bytes through platform::MountBrowsedVolume at a folder. OpenImage builds the shared OpenedImage
 * that both BrowseImage and the two-step operation use, and the mount callbacks capture that same
 * shared pointer, so the file stays open as long as the server holds them. In MakeBrowse, "open"
 * stores the image in a shared slot that "show" then reads, and the end handler empties the slot.
 * EndBrowse passes the folder straight to the platform unmount.
 */
#include "ops/browse_image.h"

#include <memory>

#include "engine/disk_image.h"
#include "engine/image_summary.h"
#include "engine/image_volume.h"
#include "ops/texts.h"
#include "platform/browse_mount.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav::ops {
namespace {

// An image opened and judged, its volume readable at any offset; the file
// is held for as long as the reader lives.
struct OpenedImage {
    // Stays kInvalidHandle until OpenImagePath succeeds, so the destructor closes only a file that
    // was actually opened.
    platform::Handle file = platform::kInvalidHandle;
    std::unique_ptr<ImageVolumeReader> volume;
    ~OpenedImage() {
        // The reader is destroyed before the handle it reads through is closed.
        volume.reset();
        if (file != platform::kInvalidHandle) platform::CloseFile(file);
    }
};

// Returns null with *error set at the first failure: a path that cannot be opened, a summary that
// is not ok, a reader that will not open, or a volume of zero bytes. `watch` carries the progress
// and stop callbacks into SummarizeImage.
std::shared_ptr<OpenedImage> OpenImage(const std::string& path, const SummaryWatch& watch, std::string* error) {
    auto image = std::make_shared<OpenedImage>();
    std::string partsProblem;
    image->file = OpenImagePath(path, &partsProblem);
    if (image->file == platform::kInvalidHandle) {
        *error = partsProblem.empty() ? std::string("it is not a regular file that can be read") : partsProblem;
        return nullptr;
    }
    const ImageSummary summary = SummarizeImage(image->file, watch);
    if (!summary.ok) {
        *error = summary.problem;
        return nullptr;
    }
    image->volume = std::make_unique<ImageVolumeReader>(image->file, summary);
    if (!image->volume->Open()) {
        *error = image->volume->Problem();
        return nullptr;
    }
    // An empty volume is refused here, so nothing is ever mounted with no bytes to serve.
    if (image->volume->VolumeBytes() == 0) {
        *error = "it holds no volume to show";
        return nullptr;
    }
    return image;
}

// Shows the volume of an image opened and judged at `folder`.
bool Show(const std::shared_ptr<OpenedImage>& opened, const std::string& folder, bool allUsers, std::string* error) {
    // Only the requesting user sees the files unless allUsers widens that to everyone.
    platform::BrowseViewers viewers;
    viewers.owner = platform::RequestingUser();
    viewers.allUsers = allUsers;
    return platform::MountBrowsedVolume(
        folder,
        [opened](platform::ServedBytes* bytes, std::string*) {
            bytes->size = opened->volume->VolumeBytes();
            bytes->read = [opened](std::uint64_t offset, void* buffer, std::size_t length, std::string* e) {
                // The reader takes (buffer, length, offset), an order that differs from the
                // callback's (offset, buffer, length); on failure the reader's Problem becomes the
                // error.
                if (opened->volume->Read(buffer, length, offset)) return true;
                *e = opened->volume->Problem();
                return false;
            };
            return true;
        },
        viewers, error);
}

std::string CannotBrowse(const std::string& image, const std::string& why) { return image + " cannot be browsed: " + why; }

}  // namespace

bool BrowseImage(const std::string& image, const std::string& folder, bool allUsers, std::string* error) {
    // Opened and judged here, before anything is mounted, and served as
    // opened: the server never looks the path up again (it runs from the
    // root folder, where a relative path names something else).
    std::shared_ptr<OpenedImage> opened = OpenImage(image, SummaryWatch{}, error);
    if (opened == nullptr) {
        *error = CannotBrowse(image, *error);
        return false;
    }
    return Show(opened, folder, allUsers, error);
}

std::unique_ptr<Operation> MakeBrowse(const BrowseRequest& request) {
    auto op = std::make_unique<Operation>("browse");
    // What "open" opened, for "show"; let go of at the end (the server
    // keeps its own hold on it).
    auto opened = std::make_shared<std::shared_ptr<OpenedImage>>();
    op->Add(Step{"open", [request] { return "opening and judging " + request.image; },
                 [request, opened](Operation& self, Observer& observer) {
                     SummaryWatch watch;
                     watch.progress = [&observer](std::uint64_t walked, std::uint64_t total) {
                         TransferProgress p;
                         p.totalBytes = total;
                         p.doneBytes = walked;
                         observer.Progress(p);
                     };
                     // Lets SummarizeImage stop early when the operation is asked to stop.
                     watch.stopWanted = [&self, &observer] { return self.StopRequested(observer); };
                     std::string error;
                     *opened = OpenImage(request.image, watch, &error);
                     if (*opened != nullptr) return Done("open");
                     // A failure seen while a stop is pending is reported as stopped rather than
                     // refused.
                     if (self.StopRequested(observer)) return StepReport{"open", Outcome::kStopped, texts::Stopped(), 0};
                     return Refused("open", CannotBrowse(request.image, error));
                 }});
    op->Add(Step{"show", [request] { return "showing " + request.image + " at " + request.folder; },
                 [request, opened](Operation&, Observer&) {
                     std::string error;
                     if (!Show(*opened, request.folder, request.allUsers, &error)) return Failed("show", error);
                     return Done("show");
                 }});
    // Empties the slot; the mount server keeps its own shared copy.
    op->AtEnd([opened](const OperationResult&) { opened->reset(); });
    return op;
}

bool EndBrowse(const std::string& folder, bool lazily, std::string* error) {
    return platform::UnmountBrowsedVolume(folder, lazily, error);
}

}  // namespace tav::ops
