// Looking at files inside an NTFS volume without mounting it: its directories
// are read straight from the volume, which may be mounted or not.
#pragma once

#include <string>

namespace tav::platform {

// True when `relative` ("Windows/System32": components joined by '/',
// compared without regard to case) is a directory in the NTFS volume at
// `volumePath`.
// Links are never taken for directories: the lister shows a symbolic link,
// junction or other reparse point as a plain name.
bool VolumeHasDirectory(const std::string& volumePath, const std::string& relative);

// The first part of `relative` that is there but is no directory (a link, a
// junction, a file), as its path is found; "" when there is none.
std::string VolumeNonDirectoryOnPath(const std::string& volumePath, const std::string& relative);

}  // namespace tav::platform
