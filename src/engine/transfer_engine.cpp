/*
 * Runs at most one transfer at a time. StartTransfer builds a TransferRun from a request, keeps
 * only the fields its kind uses, publishes it as the current run under one mutex, and launches the
 * reader and writer bodies from a per-kind table. The two threads coordinate through the run.
 * startupSettled and the launched flags tell each thread whether its peer exists. The running
 * flags, endLock and threadEnded report their ends, and the first recorded error code wins. The
 * letter-based starters and the stop and progress calls act on whichever run is current.
 */
#include "engine/transfer_engine.h"

#include <chrono>
#include <system_error>

#include "engine/backup_writer.h"
#include "engine/partition_writer.h"
#include "engine/raw_copy.h"
#include "engine/read_partition_thread.h"
#include "engine/restore_reader.h"
#include "log/logger.h"
#include "platform/drive_table.h"

namespace tav {
namespace {

// Set by SetCopyOwner and read by StartCopy as the owner of each copy; it is atomic, so the store
// and the load need no lock.
std::atomic<void*> g_copyOwner{nullptr};

struct Engine {
    std::mutex lock;  // one start at a time
    std::shared_ptr<TransferRun> current;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// Returns false without starting anything when the body is null or the thread cannot be created.
// The lambda holds the run by reference, which stays valid because the jthread is a member of that
// same run and is joined before the run is destroyed.
bool Launch(std::jthread& thread, TransferBody body, TransferRun& run) {
    if (body == nullptr) return false;
    try {
        thread = std::jthread([body, &run] { body(run); });
    } catch (const std::system_error& e) {
        Log().Less("a transfer thread cannot be created: %s", e.what());
        return false;
    }
    return true;
}

// An unknown letter gives an empty path here instead of failing.
std::string LetterPath(char16_t letter) { return platform::DriveLetterPath(letter).value_or(std::string()); }

}  // namespace

std::uint32_t StartTransfer(TransferRequest request, std::shared_ptr<TransferRun>* started) {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> g(engine.lock);
    // A previous run whose threads have ended, or never started, is simply replaced.
    if (engine.current && engine.current->Running()) return kStartBusy;

    auto run = std::make_shared<TransferRun>();
    run->kind = request.kind;
    // Each path, handle and option is kept only for the kinds that use it: a restore's run always
    // has an empty source path, and a backup's has an empty destination.
    run->sourcePath = request.kind == TransferKind::kRestore ? std::string() : std::move(request.source);
    run->destinationPath = request.kind == TransferKind::kBackup ? std::string() : std::move(request.destination);
    run->imagePath = request.kind == TransferKind::kCopy || request.kind == TransferKind::kRawCopy ? std::string() : std::move(request.image);
    run->imageOut = request.kind == TransferKind::kBackup ? request.imageOut : platform::kInvalidHandle;
    run->imageFile = request.kind == TransferKind::kRestore ? request.imageFile : platform::kInvalidHandle;
    if (request.kind == TransferKind::kRestore) run->imageHash = request.imageHash;
    run->sourceLetter = request.sourceLetter;
    run->owner = request.owner;
    run->imageRoomBytes = request.kind == TransferKind::kBackup ? request.freeBytes : 0;
    run->header = std::move(request.header);
    run->compressLevel = request.compressLevel;
    run->partBytes = request.kind == TransferKind::kBackup ? request.partBytes : 0;
    run->nextPart = std::move(request.nextPart);
    run->imageSink = request.kind == TransferKind::kBackup ? request.imageSink : nullptr;
    run->unusedRanges = request.kind == TransferKind::kBackup ? std::move(request.unusedRanges) : std::vector<ByteRange>{};
    run->raw = request.kind == TransferKind::kBackup && request.raw;
    run->imageIsStream = request.imageIsStream;
    run->imageStream = request.imageStream;
    ResetRing(*run);
    // The run before this one has ended; its threads are joined here.
    engine.current = run;
    if (started) *started = run;

    const TransferThreads threads = ThreadsFor(request.kind);
    // The running flag is set before the thread exists, so a body that ends at once clears it
    // after it was set, never before.
    run->readerRunning.store(true);
    if (!Launch(run->reader, threads.reader, *run)) {
        run->readerRunning.store(false);
        ReleaseRing(*run);
        // Set even on failure, so nothing waiting on startupSettled for this run blocks until its
        // timeout.
        run->startupSettled.Set();
        return kStartReaderFailed;
    }
    // Stored before the writer is launched, so the writer's AwaitPeer finds the reader once the
    // start settles.
    run->readerLaunched.store(true);
    run->writerRunning.store(true);
    if (!Launch(run->writer, threads.writer, *run)) {
        run->writerRunning.store(false);
        ReleaseRing(*run);
        run->startupSettled.Set();  // the reader finds no writer and ends by itself
        return kStartWriterFailed;
    }
    run->writerLaunched.store(true);
    // Set last, after both launched flags, so AwaitPeer reads their final values.
    run->startupSettled.Set();
    return kStartOk;
}

std::shared_ptr<TransferRun> CurrentRun() {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> g(engine.lock);
    return engine.current;
}

TransferThreads DefaultThreads(TransferKind kind) {
    switch (kind) {
        case TransferKind::kCopy: return {&ReadPartitionThread, &WritePartitionThread};
        case TransferKind::kBackup: return {&ReadPartitionThread, &BackupWriteFileThread};
        case TransferKind::kRestore: return {&ReadFromFileThread, &WritePartitionThread};
        case TransferKind::kRawCopy: return {&RawReadThread, &RawWriteThread};
    }
    return {};
}

// Indexed by the enum's order, kCopy through kRawCopy as 0 to 3. It is filled from DefaultThreads
// once, on first use. It is returned by reference, so a kind's bodies can be replaced before the
// next start.
TransferThreads& ThreadsFor(TransferKind kind) {
    static TransferThreads table[4] = {DefaultThreads(TransferKind::kCopy), DefaultThreads(TransferKind::kBackup),
                                       DefaultThreads(TransferKind::kRestore), DefaultThreads(TransferKind::kRawCopy)};
    return table[static_cast<int>(kind)];
}

void FailTransfer(TransferRun& run, std::int32_t code, const std::string& detail) {
    {
        std::lock_guard<std::mutex> g(run.detailLock);
        // The text is kept only while no code is set, and the code only replaces kEngineNoError;
        // every call still logs its detail.
        if (run.error.load() == kEngineNoError) run.errorDetail = detail;
    }
    std::int32_t none = kEngineNoError;
    run.error.compare_exchange_strong(none, code);
    Log().Less("%s", detail.c_str());
}

std::string ErrorDetail(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.detailLock);
    return run.errorDetail;
}

void SetCopyOwner(void* owner) { g_copyOwner.store(owner); }

std::uint32_t StartCopy(char16_t sourceLetter, char16_t destinationLetter) {
    TransferRequest r;
    r.kind = TransferKind::kCopy;
    r.source = LetterPath(sourceLetter);
    r.destination = LetterPath(destinationLetter);
    r.sourceLetter = sourceLetter;
    r.owner = g_copyOwner.load();
    return StartTransfer(std::move(r));
}

std::uint32_t StartBackup(std::unique_ptr<BackupHeaderBlock> header, std::uint64_t freeBytes,
                          const std::string& imagePath, void* owner) {
    TransferRequest r;
    r.kind = TransferKind::kBackup;
    // The header's first byte is the source's drive letter; with no header the letter is 0.
    r.sourceLetter = header ? static_cast<char16_t>((*header)[0]) : 0;
    r.source = LetterPath(r.sourceLetter);
    r.image = imagePath;
    r.header = std::move(header);
    r.freeBytes = freeBytes;
    r.owner = owner;
    return StartTransfer(std::move(r));
}

std::uint32_t StartRestore(char16_t destinationLetter, const std::string& imagePath, void* owner) {
    TransferRequest r;
    r.kind = TransferKind::kRestore;
    r.destination = LetterPath(destinationLetter);
    r.image = imagePath;
    r.owner = owner;
    return StartTransfer(std::move(r));
}

void StopTransfer() {
    // Only asks the threads to stop; it returns without waiting for them.
    if (auto run = CurrentRun()) run->stop.request_stop();
}

int IsTransferRunning() {
    auto run = CurrentRun();
    return run && run->Running() ? 1 : 0;
}

int GetTransferProgress(TransferRun& run, std::uint64_t* totalBytes, std::uint64_t* recordsSeen,
                        std::uint64_t* doneBytes, std::int32_t* error) {
    // Sectors count as 512 bytes: 2000 sectors give a total of 1,024,000 bytes.
    const std::uint64_t total = run.totalSectors.load() * 512;
    const std::int32_t code = run.error.load();
    // A finished run reports its done bytes as the full total, so progress reads complete whatever
    // the threads had counted.
    if (code == kEngineFinished) run.doneBytes.store(total);
    *totalBytes = total;
    *recordsSeen = run.recordsSeen.load();
    *doneBytes = run.doneBytes.load();
    *error = code;
    return 0;
}

int GetTransferProgress(std::uint64_t* totalBytes, std::uint64_t* recordsSeen, std::uint64_t* doneBytes,
                        std::int32_t* error) {
    auto run = CurrentRun();
    // With no run yet, every figure is zero and no error is reported.
    if (!run) {
        *totalBytes = *recordsSeen = *doneBytes = 0;
        *error = kEngineNoError;
        return 0;
    }
    return GetTransferProgress(*run, totalBytes, recordsSeen, doneBytes, error);
}

std::string TransferErrorDetail() {
    auto run = CurrentRun();
    return run ? ErrorDetail(*run) : std::string();
}

bool WaitForRunEnd(TransferRun& run, std::uint32_t ms) {
    std::unique_lock<std::mutex> l(run.endLock);
    auto ended = [&] { return !run.Running(); };
    // The predicate is tested under endLock, where the ending threads clear their flags, so a
    // notify sent before this wait began is not lost. With a limit, the result is false when the
    // time passes and a thread is still running.
    if (ms == 0) {
        run.threadEnded.wait(l, ended);
        return true;
    }
    return run.threadEnded.wait_for(l, std::chrono::milliseconds(ms), ended);
}

std::uint32_t PeerWaitMs(ThreadRole role) {
    // Readers get 1000 ms, and writers get 10000 ms (partition) or 5000 ms (backup), to wait for
    // StartTransfer to settle.
    switch (role) {
        case ThreadRole::kPartitionReader: return 10 * 100;
        case ThreadRole::kPartitionWriter: return 10 * 1000;
        case ThreadRole::kBackupWriter: return 5000;
        case ThreadRole::kFileReader: return 1000;
    }
    return 1000;
}

bool AwaitPeer(TransferRun& run, ThreadRole role) {
    // The wait's outcome is not checked. If it times out before the start settles, the peer's
    // launched flag as it stands then decides the answer.
    run.startupSettled.Wait(PeerWaitMs(role));
    const bool iAmReader = role == ThreadRole::kPartitionReader || role == ThreadRole::kFileReader;
    return iAmReader ? run.writerLaunched.load() : run.readerLaunched.load();
}

void CloseRing(TransferRun& run) { ReleaseRing(run); }

void EndReaderThread(TransferRun& run) {
    {
        // The flag is cleared under endLock, so a waiter testing it under the same lock cannot
        // miss the notify that follows.
        std::lock_guard<std::mutex> g(run.endLock);
        run.readerRunning.store(false);
    }
    run.threadEnded.notify_all();
    run.filled.Release();  // wake a writer waiting for the next slot
}

void EndWriterThread(TransferRun& run) {
    {
        std::lock_guard<std::mutex> g(run.endLock);
        // Cleared under endLock for the same reason as the reader's flag.
        run.writerRunning.store(false);
    }
    run.threadEnded.notify_all();
}

void StopSeen(TransferRun& run) {
    // Becomes kEngineStopped only while no code is set, so a cause recorded first, such as a
    // writer's failure, stays the result.
    std::int32_t none = kEngineNoError;
    run.error.compare_exchange_strong(none, kEngineStopped);
}

void StopAndWaitForReader(TransferRun& run) {
    // Raise the stop first so the reader ends, then wait on threadEnded until EndReaderThread has
    // cleared the reader's flag.
    run.stop.request_stop();
    std::unique_lock<std::mutex> l(run.endLock);
    run.threadEnded.wait(l, [&] { return !run.readerRunning.load(); });
}

}  // namespace tav
