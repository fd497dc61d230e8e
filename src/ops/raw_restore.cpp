/*
 * Provides the two raw-image restore steps: a destination check sized by a callback, and a writer
 * that puts each clear byte of the image at the same offset on the destination. The writer reads
 * either the held image file through a fresh ImageFileReader or a stream already started by the
 * image step, in 4 MiB pieces. Until every other byte has been written, the stream's end record
 * accepted and the device synced, it keeps the volume's head zeroed on the device. Stops are
 * polled before each piece and at the end, and for a stream also inside its reads.
 */
#include "ops/raw_restore.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/engine_error.h"
#include "engine/raw_copy.h"
#include "engine/image_reader.h"
#include "engine/image_stream.h"
#include "ops/volume_checks.h"

namespace tav::ops {

Step RawDestinationStep(std::string dest, std::shared_ptr<Claims> claims, std::function<std::uint64_t()> volumeBytes) {
    return Step{"destination", nullptr, [=](Operation&, Observer&) {
                    std::string error;
                    std::uint64_t bytes = 0;
                    if (!ClaimDestination(dest, claims.get(), &error) || !DestinationSize(dest, &bytes, &error))
                        return Refused("destination", error);
                    // Evaluated when the step runs, so the size is whatever the image step found,
                    // not what was known when the step was built.
                    const std::uint64_t need = volumeBytes();
                    if (bytes < need)
                        return Refused("destination",
                                       dest + " holds " + std::to_string(bytes) + " bytes, fewer than the " +
                                           std::to_string(need) +
                                           " bytes of the volume in the raw image (nothing was written)",
                                       kEngineDestTooSmall);
                    return Done("destination");
                }};
}

StepReport WriteRawImage(Operation& o, Observer& observer, platform::Handle file,
                         const std::shared_ptr<ImageStreamReader>& stream, const std::string& dest,
                         std::uint64_t volumeBytes, bool blank) {
    // The volume's first bytes (where every file system and BitLocker keep
    // their header) are cleared before anything else is written and laid
    // down last, once every other byte arrived, the stream's end record was
    // proven and the rest reached the medium: a restore that ends early
    // leaves no volume to mount, never the image's with holes in it.
    const std::string cleared = " (its first " + std::to_string(kRawHeadBytes >> 10) +
                                " KiB are left cleared, so it shows no volume)";
    // Both half and stopped carry the cleared-head note, because every return that uses them comes
    // after the zeroed head was written.
    const auto half = [&](const std::string& why) {
        return Failed("transfer", why + "; " + dest + " is left half written and holds no sound volume" + cleared);
    };
    std::unique_ptr<ImageFileReader> reader;
    // Lets a stream read that is waiting on a silent sender give way to a stop.
    if (stream) stream->SetStop([&o, &observer] { return o.StopRequested(observer); });
    const auto stopped = [&] {
        return StepReport{"transfer", Outcome::kStopped, dest + " is left half written and holds no sound volume" + cleared, 0};
    };
    if (!stream) {
        reader = std::make_unique<ImageFileReader>(file);
        // A file image is read again from the held descriptor, and its clear size must equal
        // volumeBytes; any other size is refused before the destination is opened.
        if (!reader->Open() || reader->ClearBytes() != volumeBytes)
            return Failed("transfer", "the image cannot be read again: " + reader->Problem() + " (nothing was written)");
    }
    const platform::Handle out = platform::OpenDevice(dest, false);
    if (out == platform::kInvalidHandle)
        return Failed("transfer", dest + " cannot be opened for writing: " +
                                      std::strerror(static_cast<int>(platform::LastError())) + " (nothing was written)");
    // Closes the device on every return below, including the early failures.
    struct Closer {
        platform::Handle h;
        ~Closer() { platform::CloseDevice(h); }
    } closer{out};
    // The head is capped at the volume size, so a volume shorter than kRawHeadBytes is held back
    // in full until the end.
    const auto headBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRawHeadBytes, volumeBytes));
    std::vector<std::uint8_t> head(headBytes, 0);
    // Marked before the first write, so the operation treats the destination as touched even when
    // that write fails.
    o.NoteDestinationWritten();
    // The zeroed head is synced before any body write, so an interrupted restore leaves a device
    // that shows no volume.
    if (headBytes != 0 && (platform::WriteAt(out, head.data(), headBytes, 0) != headBytes || !platform::SyncDevice(out)))
        return half("a write to " + dest + " at byte 0 failed: " + std::strerror(static_cast<int>(platform::LastError())));
    constexpr std::uint32_t kPiece = 4u << 20;
    std::vector<std::uint8_t> buffer(kPiece);
    for (std::uint64_t at = 0; at < volumeBytes;) {
        if (o.StopRequested(observer)) return stopped();
        // Pieces are kPiece bytes except the last: a 10 MiB volume is written as 4, 4 and 2 MiB.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, volumeBytes - at));
        const bool read = stream ? stream->Read(buffer.data(), n) : reader->Read(buffer.data(), n, at);
        // A read that failed because of a stop is reported as stopped, not as a damaged image.
        if (!read && stream && stream->Stopped()) return stopped();
        if (!read)
            return half("the image cannot be read near clear byte " + std::to_string(at) + ": " +
                        (stream ? stream->Problem() : reader->Problem()));
        // What falls in the head is kept until the end.
        const std::uint32_t held = at < headBytes ? static_cast<std::uint32_t>(std::min<std::uint64_t>(headBytes - at, n)) : 0;
        if (held != 0) std::memcpy(head.data() + at, buffer.data(), held);
        // Runs of zeros are skipped only on a blank destination; the held part is left out of the
        // test, since it is not written here anyway.
        const bool zeros = blank && std::all_of(buffer.begin() + held, buffer.begin() + n, [](std::uint8_t b) { return b == 0; });
        if (n > held && !zeros && platform::WriteAt(out, buffer.data() + held, n - held, at + held) != n - held)
            return half("a write to " + dest + " at byte " + std::to_string(at + held) + " failed: " +
                        std::strerror(static_cast<int>(platform::LastError())));
        at += n;
        observer.Progress(TransferProgress{volumeBytes, at, 0});
    }
    // A stream proves itself only at its end record.
    if (stream && (!stream->AtEnd() || !stream->Finish(0, volumeBytes))) {
        if (stream->Stopped()) return stopped();
        return half("the image stream is damaged at its end: " + stream->Problem());
    }
    if (o.StopRequested(observer)) return stopped();
    // The body is flushed before the real head goes down, so the head never reaches the medium
    // ahead of the bytes it describes.
    if (!platform::SyncDevice(out)) return half("the writes to " + dest + " could not be flushed");
    if (headBytes != 0 && platform::WriteAt(out, head.data(), headBytes, 0) != headBytes)
        return half("a write to " + dest + " at byte 0 failed: " + std::strerror(static_cast<int>(platform::LastError())));
    // A failure of this final flush is reported without the half-written note.
    if (!platform::SyncDevice(out)) return Failed("transfer", "the writes to " + dest + " could not be flushed");
    return Done("transfer");
}

}  // namespace tav::ops
