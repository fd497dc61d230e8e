// Where a backup's image goes: a new file beside its place (in parts when
// asked, or when its folder is on FAT), or standard output; put in its
// place with its checksum file once complete. What a volume backup and a
// disk backup share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_sink.h"
#include "ops/claims.h"
#include "ops/operation.h"
#include "platform/output_file.h"

namespace tav::ops {

struct ImageOutput {
    std::string image;  // "-": standard output
    bool overwrite = false;
    std::uint64_t splitBytes = 0;
    std::uint64_t fatPartBytes = 0;
    // Made by the step: the image and its checksum file, written beside
    // their places by this run and removed unless placed.
    std::unique_ptr<platform::OutputFile> file, checksum;
    std::vector<std::unique_ptr<platform::OutputFile>> parts;  // IMAGE.2, IMAGE.3, …
    std::uint64_t partBytes = 0;
    std::uint64_t freeBytes = 0;
    std::string digest;  // of every byte written, once written
    bool ToStream() const { return image == "-"; }
    // Part `part` (2, 3, …): its open file, or kInvalidHandle with the reason.
    platform::Handle NextPart(std::uint32_t part, std::string* why);
    // A sink into the file (its parts) or standard output.
    std::shared_ptr<ImageSink> MakeSink();
    // Removes whatever was not placed.
    void Drop();
};

// Judges the places (the image's, its checksum file's, its parts') and
// makes the files beside them, before a byte is written.
StepReport PrepareImageOutput(ImageOutput& out, Claims* claims);
// Puts the image, its parts and its checksum file in their places (the
// first part with the checksum file last), then removes an older image's
// parts beyond the new one's.
StepReport PlaceImageOutput(ImageOutput& out);

}  // namespace tav::ops
