// Files that are read as data (images, checksum files): only a regular file
// is taken. Opening never waits on a FIFO, a terminal or a device, and a
// name that leads anywhere else is refused.
#pragma once

#include <string>

#include "platform/device_io.h"

namespace tav::platform {

// Opens `path` for reading when it is a regular file (links followed).
// kInvalidHandle otherwise; LastError() says why (EINVAL when it is not a
// regular file). Close it with CloseFile.
Handle OpenRegularFileForReading(const std::string& path);

}  // namespace tav::platform
