// Looking at files inside a volume that is not mounted here: through its
// mount point when it has one, otherwise through a temporary read-only mount
// made for the question and removed on every path.
#pragma once

#include <string>

namespace tav::platform {

// True when `relative` ("Windows/System32": components joined by '/',
// compared without regard to case) is a directory in the NTFS volume at
// `volumePath`.
bool VolumeHasDirectory(const std::string& volumePath, const std::string& relative);

}  // namespace tav::platform
