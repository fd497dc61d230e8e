#include "engine/transfer_engine.h"

#include <chrono>

#include "engine/backup_writer.h"
#include "engine/partition_writer.h"
#include "engine/read_partition_thread.h"
#include "engine/restore_reader.h"
#include "log/logger.h"

namespace tav {
namespace {

// Stands in a thread field while its thread is being created, so that a
// thread that ends before its creator stores the handle is not revived.
constexpr std::uintptr_t kLaunching = 1;

std::atomic<void*> g_copyOwner{nullptr};

void CloseSemaphore(TransferEngine& e) { e.semaphore.store(false); }

bool Running(const TransferEngine& e) { return e.readerThread.load() != 0 || e.writerThread.load() != 0; }

struct Plan {
    TransferKind kind;
    char16_t source;
    char16_t destination;
    void* owner;
    std::uint64_t freeSectorLimit;
    std::string imagePath;
    std::unique_ptr<BackupHeaderBlock> header;
};

// Undoes steps 3 to 5 of a failed start: the engine is idle again.
void AbandonStart(TransferEngine& e) {
    ReleaseRing(e);
    CloseSemaphore(e);
    e.startupSettled.Set();
}

std::uint32_t Start(Plan plan) {
    TransferEngine& e = Engine();
    if (e.semaphore.load()) {
        if (Running(e)) return kStartBusy;
        CloseSemaphore(e);
    }
    if (e.readerThread.load() != 0) return kStartReaderLeft;
    if (e.writerThread.load() != 0) return kStartWriterLeft;

    e.semaphoreObject.Reset(0);
    e.semaphore.store(true);
    ResetRing(e);
    e.startupSettled.Reset();
    e.readerLaunched.store(false);
    e.writerLaunched.store(false);

    e.owner.store(plan.owner);
    e.stopRequested.store(0);
    e.error.store(kEngineNoError);
    {
        std::lock_guard<std::mutex> g(e.detailLock);
        e.errorDetail.clear();
    }
    e.sourceLetter.store(plan.source);
    e.destinationLetter.store(plan.destination);
    e.freeSectorLimit.store(plan.freeSectorLimit);
    e.header = std::move(plan.header);
    e.imagePath = plan.kind == TransferKind::kCopy ? std::string() : plan.imagePath;

    const TransferThreads threads = ThreadsFor(plan.kind);
    void* readerArg = plan.kind == TransferKind::kBackup ? e.header.get() : nullptr;
    void* writerArg = readerArg;

    e.readerThread.store(kLaunching);
    std::uintptr_t reader = platform::StartThread(threads.reader, readerArg);
    if (reader == 0) {
        e.readerThread.store(0);
        AbandonStart(e);
        return kStartReaderFailed;
    }
    std::uintptr_t expected = kLaunching;
    e.readerThread.compare_exchange_strong(expected, reader);
    e.readerLaunched.store(true);

    e.writerThread.store(kLaunching);
    std::uintptr_t writer = platform::StartThread(threads.writer, writerArg);
    if (writer == 0) {
        e.writerThread.store(0);
        e.readerThread.store(0);
        e.readerLaunched.store(false);  // the reader finds no writer and ends by itself
        AbandonStart(e);
        return kStartWriterFailed;
    }
    expected = kLaunching;
    e.writerThread.compare_exchange_strong(expected, writer);
    e.writerLaunched.store(true);
    e.startupSettled.Set();
    return kStartOk;
}

}  // namespace

TransferEngine& Engine() {
    static TransferEngine engine;
    return engine;
}

TransferThreads DefaultThreads(TransferKind kind) {
    switch (kind) {
        case TransferKind::kCopy: return {&ReadPartitionThread, &WritePartitionThread};
        case TransferKind::kBackup: return {&ReadPartitionThread, &BackupWriteFileThread};
        case TransferKind::kRestore: return {&ReadFromFileThread, &WritePartitionThread};
    }
    return {};
}

TransferThreads& ThreadsFor(TransferKind kind) {
    static TransferThreads table[3] = {DefaultThreads(TransferKind::kCopy), DefaultThreads(TransferKind::kBackup),
                                       DefaultThreads(TransferKind::kRestore)};
    return table[static_cast<int>(kind)];
}

void FailTransfer(std::int32_t code, const std::string& detail) {
    TransferEngine& e = Engine();
    {
        std::lock_guard<std::mutex> g(e.detailLock);
        if (e.error.load() == kEngineNoError) e.errorDetail = detail;
    }
    std::int32_t none = kEngineNoError;
    e.error.compare_exchange_strong(none, code);
    Log().Less("%s", detail.c_str());
}

std::string TransferErrorDetail() {
    TransferEngine& e = Engine();
    std::lock_guard<std::mutex> g(e.detailLock);
    return e.errorDetail;
}

void SetCopyOwner(void* owner) { g_copyOwner.store(owner); }

std::uint32_t StartCopy(char16_t sourceLetter, char16_t destinationLetter) {
    return Start(Plan{TransferKind::kCopy, sourceLetter, destinationLetter, g_copyOwner.load(), 0, {}, nullptr});
}

std::uint32_t StartBackup(std::unique_ptr<BackupHeaderBlock> header, std::uint64_t freeBytes,
                          const std::string& imagePath, void* owner) {
    char16_t letter = header ? static_cast<char16_t>((*header)[0]) : 0;
    return Start(Plan{TransferKind::kBackup, letter, letter, owner, freeBytes >> 9, imagePath, std::move(header)});
}

std::uint32_t StartRestore(char16_t destinationLetter, const std::string& imagePath, void* owner) {
    return Start(Plan{TransferKind::kRestore, destinationLetter, destinationLetter, owner, 0, imagePath, nullptr});
}

void StopTransfer() { Engine().stopRequested.store(1); }

int IsTransferRunning() {
    TransferEngine& e = Engine();
    if (!e.semaphore.load()) return 0;
    if (Running(e)) return 1;
    CloseSemaphore(e);
    return 0;
}

int GetTransferProgress(std::uint64_t* totalBytes, std::uint64_t* recordsSeen, std::uint64_t* doneBytes,
                        std::int32_t* error) {
    TransferEngine& e = Engine();
    const std::uint64_t total = e.totalSectors.load() * 512;
    const std::int32_t code = e.error.load();
    if (code == kEngineFinished) e.doneBytes.store(total);
    *totalBytes = total;
    *recordsSeen = e.recordsSeen.load();
    *doneBytes = e.doneBytes.load();
    *error = code;
    return 0;
}

std::uint32_t PeerWaitMs(ThreadRole role) {
    switch (role) {
        case ThreadRole::kPartitionReader: return 10 * 100;
        case ThreadRole::kPartitionWriter: return 10 * 1000;
        case ThreadRole::kBackupWriter: return 5000;
        case ThreadRole::kFileReader: return 1000;
    }
    return 1000;
}

bool AwaitPeer(ThreadRole role) {
    TransferEngine& e = Engine();
    e.startupSettled.Wait(PeerWaitMs(role));
    const bool iAmReader = role == ThreadRole::kPartitionReader || role == ThreadRole::kFileReader;
    return iAmReader ? e.writerLaunched.load() : e.readerLaunched.load();
}

void CloseRing(TransferEngine& e) {
    ReleaseRing(e);
    CloseSemaphore(e);
}

void EndReaderThread(TransferEngine& e) {
    {
        std::lock_guard<std::mutex> g(e.endLock);
        e.readerThread.store(0);
    }
    e.threadEnded.notify_all();
    e.semaphoreObject.Release();  // wake a writer waiting for the next slot
}

void EndWriterThread(TransferEngine& e) {
    {
        std::lock_guard<std::mutex> g(e.endLock);
        e.writerThread.store(0);
    }
    e.threadEnded.notify_all();
}

void StopSeen(TransferEngine& e) {
    std::int32_t none = kEngineNoError;
    e.error.compare_exchange_strong(none, kEngineStopped);
}

void StopAndWaitForReader(TransferEngine& e) {
    e.stopRequested.store(1);
    std::unique_lock<std::mutex> l(e.endLock);
    e.threadEnded.wait(l, [&] { return e.readerThread.load() == 0; });
}

}  // namespace tav
