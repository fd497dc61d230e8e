// Browsing an image: its volume shown read-only in a folder, through a file
// served from the image and ntfs-3g mounting it, and taken away again.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"

namespace tav::ops {

// Shows the volume of the image at `image` at `folder` (an existing, empty
// folder that is not a link, in no folder another user could change it in).
// Its files are seen by the user this program runs for alone (whoever
// started it as root through pkexec or sudo, else root), or with `allUsers`
// by everyone. False with a message when the image cannot be read or the
// folder cannot be used; then nothing stays mounted.
bool BrowseImage(const std::string& image, const std::string& folder, bool allUsers, std::string* error);

// BrowseImage as an operation, for a face that runs it off its own thread:
// step "open" opens and judges the image, its progress the clear bytes of
// the image walked, and ends stopped when asked to stop meanwhile; step
// "show" mounts the volume at the folder. A run that does not finish
// leaves nothing mounted.
struct BrowseRequest {
    std::string image;
    std::string folder;
    bool allUsers = false;
};
std::unique_ptr<Operation> MakeBrowse(const BrowseRequest& request);

// Takes away what BrowseImage showed at `folder`; a folder that is not an
// image shown by this program is refused and left alone. `lazily`: a folder
// still in use goes once released instead of being refused.
bool EndBrowse(const std::string& folder, bool lazily, std::string* error);

}  // namespace tav::ops
