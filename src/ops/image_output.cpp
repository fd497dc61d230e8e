#include "ops/image_output.h"

#include "engine/image_digest.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/image_parts.h"
#include "platform/paths.h"

namespace tav::ops {
namespace {

std::string Unwritten(const std::string& text) { return text + " (nothing was written)"; }

}  // namespace

platform::Handle ImageOutput::NextPart(std::uint32_t part, std::string* why) {
    std::string suffix = ".";  // (built in two steps: GCC 12 warns of the one-line form)
    suffix += std::to_string(part);
    platform::OutputFault fault = platform::OutputFault::kNone;
    auto f = platform::OutputFile::Beside(*file, suffix, overwrite, &fault);
    if (!f) {
        *why = texts::OutputRefused(file->path() + suffix, fault);
        return platform::kInvalidHandle;
    }
    parts.push_back(std::move(f));
    return parts.back()->handle();
}

std::shared_ptr<ImageSink> ImageOutput::MakeSink() {
    if (ToStream()) return std::make_shared<ImageSink>(platform::StandardOutput(), true);
    return std::make_shared<ImageSink>(file->handle(), false, partBytes,
                                       [this](std::uint32_t part, std::string* why) { return NextPart(part, why); });
}

void ImageOutput::Drop() {
    file.reset();
    checksum.reset();
    parts.clear();
}

StepReport PrepareImageOutput(ImageOutput& out, Claims* claims) {
    if (out.ToStream() && out.splitBytes > 0)
        return Refused("image", Unwritten("an image sent to standard output cannot be split"));
    if (out.ToStream()) {
        if (platform::StandardStreamWasClosed(1))
            return Refused("image", Unwritten("standard output was closed when tavolin started: there is "
                                              "nowhere to send the image"));
        // Standard output carries the image's bytes and nothing else.
        if (platform::StdoutIsTerminal())
            return Refused("image", Unwritten("the image is not written to a terminal; send it into a pipe or a file"));
        // A file or device behind it is a destination like any other.
        std::string error;
        if (!ClaimStreamDestination(platform::StandardOutput(), "standard output", claims, &error))
            return Refused("image", error);
        return Done("image");
    }
    platform::OutputFault fault = platform::OutputFault::kNone;
    out.file = platform::OutputFile::Open(out.image, out.overwrite, &fault);
    if (!out.file) return Refused("image", Unwritten(texts::OutputRefused(out.image, fault)));
    const std::string checksum = ChecksumPathFor(out.image);
    out.checksum = platform::OutputFile::Beside(*out.file, checksum.substr(out.image.size()), out.overwrite, &fault);
    if (!out.checksum) return Refused("image", Unwritten(texts::OutputRefused(checksum, fault)));
    // The old image stays until the new one takes its place; it must not
    // be the source itself.
    std::string error;
    if (platform::KindOfPath(out.image) == platform::PathKind::kRegular && !ClaimDestination(out.image, claims, &error))
        return Refused("image", error);
    if (!out.file->FreeBytes(&out.freeBytes)) return Refused("image", texts::NoFreeSpaceFigure(out.image));
    // Parts of another image beside it would be read as this one's: they
    // are replaced or removed only when asked to.
    if (const auto stale = platform::ImagePartsBeside(out.image); !stale.empty() && !out.overwrite)
        return Refused("image", Unwritten(texts::OutputRefused(platform::ImagePartPath(out.image, stale[0]),
                                                               platform::OutputFault::kExists)));
    out.partBytes = out.splitBytes;
    if (out.partBytes == 0 && platform::FolderIsFat(out.image)) {
        out.partBytes = out.fatPartBytes;
        return Done("image", out.image + " is on a FAT file system, where no file may pass " +
                                 std::to_string(platform::kFat32PartBytes) + " bytes: the image is split into parts of " +
                                 std::to_string(out.partBytes) + " bytes (" + out.image + ", " +
                                 platform::ImagePartPath(out.image, 2) + ", …)");
    }
    return Done("image");
}

StepReport PlaceImageOutput(ImageOutput& out) {
    if (out.ToStream()) return Done("place");  // its blocks and end record carry its checksums
    if (out.digest.empty() || !WriteChecksumFile(out.checksum->handle(), out.image, out.digest))
        return Failed("place", texts::CannotWriteChecksum(out.checksum->PartialPath()));
    std::vector<platform::OutputFile*> all{out.file.get(), out.checksum.get()};
    for (const auto& part : out.parts) all.push_back(part.get());
    for (const platform::OutputFile* f : all)
        if (const platform::OutputFault fault = f->Recheck(); fault != platform::OutputFault::kNone)
            return Failed("place", texts::CannotPlacePair(f->path(), fault));
    // The later parts first: the first part, with its checksum file, is
    // what makes the image whole.
    for (const auto& part : out.parts)
        if (const platform::OutputFault fault = part->Place(); fault != platform::OutputFault::kNone)
            return Failed("place", texts::CannotPlacePair(part->path(), fault));
    if (const platform::OutputFault fault = platform::OutputFile::PlacePair(*out.file, *out.checksum);
        fault != platform::OutputFault::kNone)
        return Failed("place", texts::CannotPlacePair(out.image, fault));
    // An older image's parts beyond this one's would be read as its own.
    for (const std::uint32_t n : platform::ImagePartsBeside(out.image))
        if (n > out.parts.size() + 1 && !platform::RemoveFile(platform::ImagePartPath(out.image, n)))
            return Failed("place", "the image is in place, but " + platform::ImagePartPath(out.image, n) +
                                       ", a part of the image it replaced, cannot be removed: remove it "
                                       "before the image is read");
    return Done("place");
}

}  // namespace tav::ops
