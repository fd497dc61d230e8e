// The shared libraries programs load, as the dynamic loader resolves them
// for each program on this machine.
#pragma once

#include <string>
#include <vector>

namespace tav::media {

// Adds to `libraries` (each once, sorted) the loader and every library that
// the ELF files in `files` load, directly or not. A static program adds
// nothing. False with the reason when a file cannot be resolved or a
// library is not found.
bool SharedLibrariesOf(const std::vector<std::string>& files, std::vector<std::string>* libraries,
                       std::string* error);

}  // namespace tav::media
