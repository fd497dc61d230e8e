// Running the tavolin command line and judging what it left, with tools
// Tavolin did not write (ntfs-3g's checkers, sha256sum).
#pragma once

#include <string>
#include <vector>

namespace tavtest {

// Runs the tavolin binary; its exit status, and its output (stdout and
// stderr together) in `output` when given.
int Tavolin(const std::vector<std::string>& args, std::string* output = nullptr);

// A fresh sparse file of `size` ("180M", or bytes) at `path`.
std::string Blank(const std::string& path, const std::string& size);

// ntfsresize --info and ntfsfix -n find nothing wrong with the volume.
void ExpectSound(const std::string& image);

// ntfs-3g reads the same names, sizes, data, streams, times and attributes
// from both volumes; the source shows at least `minEntries` of them.
void ExpectSameContent(const std::string& source, const std::string& copy, std::size_t minEntries = 100);

std::string Hash(const std::string& path);

// The clear bytes of an image of either format (those of a version-2 image
// are an image of the first format), read through the reader restore uses;
// "" when it cannot be read.
std::string ClearBytesOf(const std::string& path);

}  // namespace tavtest
