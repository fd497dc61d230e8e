// INI profile files ("section", "key" = value).
#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

// The key's value read as an unsigned integer, `fallback` when the file,
// section or key is missing or the value is not a number.
std::uint32_t ReadProfileUInt(const std::string& file, const std::string& section,
                              const std::string& key, std::uint32_t fallback);

// Sets the key (adding the section or key where missing), keeping the rest
// of the file. Returns false when the file cannot be written.
bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value);

}  // namespace tav::platform
