// The volume kept in an image, read at any offset: every stored run at the
// place it held on the source volume, zeros everywhere else. What a person
// browses when an image is mounted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tav {

class ImageVolume {
public:
    virtual ~ImageVolume() = default;
    // The source volume's size in bytes.
    virtual std::uint64_t Size() const = 0;
    // The whole range [offset, offset + length) within Size(); false with a
    // message when the image cannot give it (unreadable or damaged block).
    virtual bool Read(std::uint64_t offset, void* buffer, std::size_t length, std::string* error) = 0;
};

// Opens the image at `path` for reading at random; every header and index
// entry is checked first. Null with a message when it is not an image that
// can be read this way.
std::unique_ptr<ImageVolume> OpenImageVolume(const std::string& path, std::string* error);

}  // namespace tav
