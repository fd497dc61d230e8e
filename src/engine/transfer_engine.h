// The process-wide transfer engine: its state, the three starters, stop and
// progress, and the start-up and ending steps its threads share.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine_error.h"
#include "engine/extent_ring.h"
#include "platform/thread.h"

namespace tav {

// Starter results.
enum StartCode : std::uint32_t {
    kStartOk = 0,
    kStartBusy = 1,           // a transfer is running
    kStartReaderLeft = 2,     // readerThread is still set
    kStartWriterLeft = 3,     // writerThread is still set
    kStartReaderFailed = 4,   // the reader thread could not be created
    kStartWriterFailed = 5,   // the writer thread could not be created
};

enum class TransferKind { kCopy, kBackup, kRestore };

// The 40-byte block a backup starts with; its first byte is the source's
// drive letter.
using BackupHeaderBlock = std::array<std::uint8_t, 40>;

struct TransferEngine {
    // The ring's counting semaphore (maximum 40). `semaphore` tells whether
    // it is set up; the object itself lives as long as the engine.
    platform::Semaphore semaphoreObject{kRingSlots};
    std::atomic<bool> semaphore{false};

    ExtentRing ring;

    std::atomic<void*> owner{nullptr};
    std::atomic<std::uint64_t> mftRecordCount{0};
    std::atomic<std::uintptr_t> readerThread{0};
    std::atomic<std::uintptr_t> writerThread{0};
    std::atomic<std::uint32_t> stopRequested{0};
    std::atomic<std::int32_t> error{0};
    std::atomic<std::uint64_t> doneBytes{0};
    std::atomic<std::uint64_t> recordsTotal{0};
    std::atomic<std::uint64_t> recordsSeen{0};
    std::atomic<std::uint64_t> totalSectors{0};
    std::atomic<std::uint64_t> freeSectorLimit{0};
    // Set by the reader before its first slot: the source's cluster size and
    // the bytes of data (sparse runs and $MFT aside) the destination must hold.
    std::atomic<std::uint32_t> sourceClusterBytes{0};
    std::atomic<std::uint64_t> dataBytes{0};
    std::atomic<char16_t> sourceLetter{0};
    std::atomic<char16_t> destinationLetter{0};
    // Written by the starter before the threads that read it start.
    std::string imagePath;
    std::unique_ptr<BackupHeaderBlock> header;

    // Start-up handshake: set once the starter has created (or failed to
    // create) both threads; the flags say which exist.
    platform::Event startupSettled;
    std::atomic<bool> readerLaunched{false};
    std::atomic<bool> writerLaunched{false};
    // What went wrong, in words, beside the code in `error`.
    std::mutex detailLock;
    std::string errorDetail;

    // Signalled whenever a thread field is cleared.
    std::mutex endLock;
    std::condition_variable threadEnded;
};

TransferEngine& Engine();

// The thread bodies each kind of transfer runs. The real bodies are
// installed here; tests may put their own in place.
struct TransferThreads {
    platform::ThreadBody reader = nullptr;
    platform::ThreadBody writer = nullptr;
};
// The real bodies of each kind as far as they exist in this build.
TransferThreads DefaultThreads(TransferKind kind);
TransferThreads& ThreadsFor(TransferKind kind);

// The copy page's window, recorded as the owner of a copy.
void SetCopyOwner(void* owner);

std::uint32_t StartCopy(char16_t sourceLetter, char16_t destinationLetter);
std::uint32_t StartBackup(std::unique_ptr<BackupHeaderBlock> header, std::uint64_t freeBytes,
                          const std::string& imagePath, void* owner);
std::uint32_t StartRestore(char16_t destinationLetter, const std::string& imagePath, void* owner);

void StopTransfer();
int IsTransferRunning();
int GetTransferProgress(std::uint64_t* totalBytes, std::uint64_t* recordsSeen, std::uint64_t* doneBytes,
                        std::int32_t* error);

// Records a failure: `code` goes to `error` unless a code is already
// there, and `detail` (logged at level 1) becomes the failure's text.
void FailTransfer(std::int32_t code, const std::string& detail);
std::string TransferErrorDetail();

// --- Steps shared by the threads -------------------------------------------

enum class ThreadRole { kPartitionReader, kPartitionWriter, kBackupWriter, kFileReader };

// How long each thread gives the starter to create its peer.
std::uint32_t PeerWaitMs(ThreadRole role);
// Waits for the starter to settle, then tells whether the peer thread was
// created. A reader waits for the writer and a writer for the reader.
bool AwaitPeer(ThreadRole role);

// Closes the ring's semaphore and frees the slot buffers.
void CloseRing(TransferEngine& e);
// Clears the thread's running field and wakes whoever waits on it.
void EndReaderThread(TransferEngine& e);
void EndWriterThread(TransferEngine& e);
// A reader that ends on a stop: the stop becomes the result unless a cause
// was recorded first (a failing writer raises the stop itself).
void StopSeen(TransferEngine& e);
// A failing writer: raises the stop flag and waits until the reader has
// ended, so that no slot is freed while it may still be filled.
void StopAndWaitForReader(TransferEngine& e);

}  // namespace tav
