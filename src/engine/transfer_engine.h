// The transfer engine: one transfer at a time, each a TransferRun of its
// own; the starters, stop and progress the faces use, and the start-up and
// ending steps the threads share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/fat_usage.h"
#include "engine/engine_error.h"
#include "engine/extent_ring.h"
#include "engine/transfer_run.h"

namespace tav {

// Starter results.
enum StartCode : std::uint32_t {
    kStartOk = 0,
    kStartBusy = 1,           // a transfer is running
    kStartReaderLeft = 2,     // (kept for callers: a run's threads cannot outlive it)
    kStartWriterLeft = 3,     // (likewise)
    kStartReaderFailed = 4,   // the reader thread could not be created
    kStartWriterFailed = 5,   // the writer thread could not be created
};

// What a transfer needs, as paths: it opens these and nothing else (a
// restore's image may come already open).
struct TransferRequest {
    TransferKind kind = TransferKind::kCopy;
    std::string source;       // copy, backup
    std::string destination;  // copy, restore
    std::string image;        // backup, restore
    platform::Handle imageOut = platform::kInvalidHandle;  // backup: see TransferRun::imageOut
    // restore: the image as the caller opened and judged it (see
    // TransferRun::imageFile); kInvalidHandle to have the run open `image`.
    platform::Handle imageFile = platform::kInvalidHandle;
    // restore: what `imageFile` hashed to when it was proven (see
    // TransferRun::imageHash).
    std::optional<std::array<std::uint8_t, 16>> imageHash;
    bool imageIsStream = false;                       // backup: imageOut is a pipe
    std::shared_ptr<ImageStreamReader> imageStream;  // restore: from a stream (imageFile unused)
    char16_t sourceLetter = 0;
    std::unique_ptr<BackupHeaderBlock> header;  // backup
    int compressLevel = kDefaultCompressionLevel;  // backup: zstd level of its blocks (0: plain)
    std::uint64_t freeBytes = 0;                // backup: room on the image's disk (0: not judged)
    // backup: the image in parts of this many bytes (0: one file); the
    // writer asks `nextPart` for part 2, 3, … as it fills each one: its open
    // file, or kInvalidHandle with the reason.
    std::uint64_t partBytes = 0;
    bool raw = false;  // backup: every sector of the source, unparsed
    // raw backup: byte ranges of the source that hold nothing (a FAT's free
    // clusters), ascending and apart: kept as zeros, not read.
    std::vector<ByteRange> unusedRanges;
    std::function<platform::Handle(std::uint32_t part, std::string* why)> nextPart;
    // backup: the image goes into this sink after what it holds (see
    // TransferRun::imageSink); imageOut, partBytes and nextPart are unused.
    std::shared_ptr<ImageSink> imageSink;
    void* owner = nullptr;
};

// Starts a transfer unless one is running. `started`, when given, receives
// the run (also when a thread could not be created: its result tells).
std::uint32_t StartTransfer(TransferRequest request, std::shared_ptr<TransferRun>* started = nullptr);

// The run started last, running or not; nullptr before the first.
std::shared_ptr<TransferRun> CurrentRun();

// The thread bodies each kind of transfer runs. The real bodies are
// installed here; tests may put their own in place.
using TransferBody = void (*)(TransferRun& run);
struct TransferThreads {
    TransferBody reader = nullptr;
    TransferBody writer = nullptr;
};
// The real bodies of each kind.
TransferThreads DefaultThreads(TransferKind kind);
TransferThreads& ThreadsFor(TransferKind kind);

// --- The starters and figures by drive letter ------------------------------
// Letters are looked up once, when the transfer starts.

// The copy page's window, recorded as the owner of a copy.
void SetCopyOwner(void* owner);

std::uint32_t StartCopy(char16_t sourceLetter, char16_t destinationLetter);
std::uint32_t StartBackup(std::unique_ptr<BackupHeaderBlock> header, std::uint64_t freeBytes,
                          const std::string& imagePath, void* owner);
std::uint32_t StartRestore(char16_t destinationLetter, const std::string& imagePath, void* owner);

// These speak of the current run.
void StopTransfer();
int IsTransferRunning();
int GetTransferProgress(std::uint64_t* totalBytes, std::uint64_t* recordsSeen, std::uint64_t* doneBytes,
                        std::int32_t* error);
std::string TransferErrorDetail();

// Figures of one run; the done bytes read full once the run has finished.
int GetTransferProgress(TransferRun& run, std::uint64_t* totalBytes, std::uint64_t* recordsSeen,
                        std::uint64_t* doneBytes, std::int32_t* error);
// Waits until both threads of the run have ended, or `ms` have passed
// (0: no limit). True when they have ended.
bool WaitForRunEnd(TransferRun& run, std::uint32_t ms = 0);

// --- Steps shared by the threads -------------------------------------------

enum class ThreadRole { kPartitionReader, kPartitionWriter, kBackupWriter, kFileReader };

// How long each thread gives the starter to create its peer.
std::uint32_t PeerWaitMs(ThreadRole role);
// Waits for the starter to settle, then tells whether the peer thread was
// created. A reader waits for the writer and a writer for the reader.
bool AwaitPeer(TransferRun& run, ThreadRole role);

// Frees the slot buffers.
void CloseRing(TransferRun& run);
// Clears the thread's running flag and wakes whoever waits on it.
void EndReaderThread(TransferRun& run);
void EndWriterThread(TransferRun& run);
// A reader that ends on a stop: the stop becomes the result unless a cause
// was recorded first (a failing writer raises the stop itself).
void StopSeen(TransferRun& run);
// A failing writer: raises the stop and waits until the reader has ended,
// so that no slot is freed while it may still be filled.
void StopAndWaitForReader(TransferRun& run);

}  // namespace tav
