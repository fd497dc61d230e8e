// Looking at files inside an NTFS volume without mounting it: its directories
// are read straight from the volume, which may be mounted or not.
#pragma once

#include <string>

namespace tav::platform {

// True when `relative` ("Windows/System32": components joined by '/',
// compared without regard to case) is a directory in the NTFS volume at
// `volumePath`.
bool VolumeHasDirectory(const std::string& volumePath, const std::string& relative);

}  // namespace tav::platform
