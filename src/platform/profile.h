// INI profile files ("section", "key" = value).
#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

// The key's value read as an unsigned integer, `fallback` when the file,
// section or key is missing or the value is not a number.
std::uint32_t ReadProfileUInt(const std::string& file, const std::string& section,
                              const std::string& key, std::uint32_t fallback);

}  // namespace tav::platform
