// One transfer: what it opened, its ring, its two threads and their
// handshakes, and the figures its progress is read from. A run is made by
// the starter and lives until the next transfer starts (or its last holder
// lets it go); nothing in it is looked up again while it runs.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>
#include <thread>

#include "engine/engine_error.h"
#include "engine/extent_ring.h"
#include "device/fat_usage.h"
#include "engine/image_blocks.h"
#include "platform/device_io.h"
#include "platform/thread.h"

namespace tav {

class ImageStreamReader;
class ImageSink;

// A raw copy carries every byte of the volume, its content not looked at.
enum class TransferKind { kCopy, kBackup, kRestore, kRawCopy };

// The 40-byte block a backup starts with; its first byte is the source's
// drive letter.
using BackupHeaderBlock = std::array<std::uint8_t, 40>;

struct TransferRun {
    TransferKind kind = TransferKind::kCopy;
    // Where the data comes from and goes, fixed when the transfer starts.
    std::string sourcePath;       // the volume read by a copy or a backup
    std::string destinationPath;  // the volume written by a copy or a restore
    std::string imagePath;        // the image written by a backup, read by a restore
    // The open file a backup writes its image into, when its caller made
    // it (and puts it in place); without one the writer makes `imagePath`.
    platform::Handle imageOut = platform::kInvalidHandle;
    // `imageOut` (a backup's) or `imageFile` (a restore's) is a stream, a
    // pipe: written or read strictly in order, never sought in.
    bool imageIsStream = false;
    // A restore's image stream, its header already read and judged.
    std::shared_ptr<ImageStreamReader> imageStream;
    // The image a restore reads, opened and judged before the destination
    // was touched; its opener keeps it open until the run has ended. The
    // restore reads this file, whatever `imagePath` names by now.
    platform::Handle imageFile = platform::kInvalidHandle;
    // What `imageFile` hashed to when it was proven: read again in order by
    // the restore, it must hash the same, or it changed under the restore.
    std::optional<std::array<std::uint8_t, 16>> imageHash;
    char16_t sourceLetter = 0;    // as the person chose it (the backup header carries it)
    void* owner = nullptr;        // the page that started it
    std::uint64_t imageRoomBytes = 0;  // a backup's room on the image's disk (0: not judged)
    std::unique_ptr<BackupHeaderBlock> header;
    // A backup's image in parts of this many bytes (0: one file); the
    // writer asks `nextPart` for part 2, 3, … as it fills each one: its open
    // file, or kInvalidHandle with the reason.
    std::uint64_t partBytes = 0;
    // A raw backup: the image's clear bytes are every sector of the source.
    bool raw = false;
    // Of those, the ranges kept as zeros without being read (ascending, apart).
    std::vector<ByteRange> unusedRanges;
    std::function<platform::Handle(std::uint32_t part, std::string* why)> nextPart;
    // A backup's zstd level for its blocks; 0 stores them plain.
    int compressLevel = kDefaultCompressionLevel;
    // A backup whose image goes, after others, into its caller's sink (a
    // disk image's section): the writer neither ends nor places the file.
    std::shared_ptr<ImageSink> imageSink;
    // A finished backup's checksum (see image_digest.h), set by its writer:
    // of every byte put into the sink.
    std::string imageDigest;
    // And its image's own: its end record's hash, where in the sink it
    // starts and how long it is.
    std::array<std::uint8_t, 16> imageEndHash{};
    std::uint64_t imageAt = 0, imageBytes = 0;
    // Set by the writer of a copy or restore that laid down the source's
    // boot code (an image made before images carried it has none).
    bool bootCodeCopied = false;
    // Set by a raw copy's writer once it has cleared the destination's head
    // (from then on the destination no longer holds what it held).
    std::atomic<bool> rawHeadCleared{false};

    ExtentRing ring;
    // Counts filled slots for the writer; a release past 40 fails harmlessly.
    platform::Semaphore filled{kRingSlots};
    // Raised by a stop from the person or by a failing writer.
    std::stop_source stop;

    // Start-up handshake: set once the starter has created (or failed to
    // create) both threads; the flags say which exist.
    platform::Event startupSettled;
    std::atomic<bool> readerLaunched{false};
    std::atomic<bool> writerLaunched{false};
    // Cleared by each thread as it ends; `threadEnded` wakes whoever waits.
    std::atomic<bool> readerRunning{false};
    std::atomic<bool> writerRunning{false};
    std::mutex endLock;
    std::condition_variable threadEnded;

    // The figures a face reads about once a second. Both count only what
    // the transfer reads and writes: sparse ranges are in neither.
    std::atomic<std::int32_t> error{kEngineNoError};
    std::atomic<std::uint64_t> doneBytes{0};
    std::atomic<std::uint64_t> recordsTotal{0};
    std::atomic<std::uint64_t> recordsSeen{0};
    std::atomic<std::uint64_t> totalSectors{0};
    // Set by the reader before its first slot: the source's record count and
    // cluster size, and the bytes of data (sparse runs and $MFT aside) the
    // destination must hold.
    std::atomic<std::uint64_t> mftRecordCount{0};
    std::atomic<std::uint32_t> sourceClusterBytes{0};
    std::atomic<std::uint64_t> dataBytes{0};
    // A raw copy's source size in bytes, set by its reader before its first
    // slot; `sourceSized` is set once it is known (or never will be).
    std::atomic<std::uint64_t> sourceBytes{0};
    platform::Event sourceSized;
    // What went wrong, in words, beside the code in `error`.
    std::mutex detailLock;
    std::string errorDetail;

    // Declared last, so that they are joined before anything above goes.
    std::jthread reader;
    std::jthread writer;

    bool Running() const { return readerRunning.load() || writerRunning.load(); }
    bool StopRequested() const { return stop.stop_requested(); }
};

// Records a failure: `code` becomes the run's result unless one is already
// there, and `detail` (logged at level 1) becomes the failure's text.
void FailTransfer(TransferRun& run, std::int32_t code, const std::string& detail);
std::string ErrorDetail(TransferRun& run);

}  // namespace tav
