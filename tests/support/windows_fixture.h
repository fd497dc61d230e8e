// A synthetic Windows for the boot-repair tests: an NTFS volume holding
// Windows\System32 with SYSTEM and SOFTWARE hives, and a boot template.
#pragma once

#include <cstddef>
#include <string>

namespace tavtest {

// `folder` becomes a boot template: bootmgr ("M" × 3000) and Boot/BCD whose
// loader entry has the two elements to be pointed.
bool MakeBootTemplate(const std::string& folder, std::string* error);

// Formats `volume` as NTFS and puts a Windows on it whose SYSTEM hive gives
// C: the identity `identity` and whose SOFTWARE names C:\Windows, with an
// explorer.exe of `explorerBytes`. `scratch` is a folder for the hives and
// the mount.
bool MakeWindowsVolume(const std::string& volume, const std::string& identity, const std::string& scratch,
                       std::size_t explorerBytes, std::string* error);

}  // namespace tavtest
