#pragma once

#include <cstdint>
#include <string>

namespace tav {

// Free bytes of the unmounted NTFS volume at `path`, counted in its $Bitmap.
bool NtfsFreeBytes(const std::string& path, std::uint64_t* freeBytes);

}  // namespace tav
