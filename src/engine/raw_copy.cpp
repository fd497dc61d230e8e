/*
 * Runs both sides of a raw copy. The reader opens the source, publishes its size through
 * sourceSized, waits for its peer and streams the volume into the ring. The writer opens and locks
 * the destination, waits for that size, refuses a smaller destination, and then drains the slots
 * in Write. The volume's head is held in memory while slots pass and is written only after a sync.
 * On any failure the writer stops the reader and waits for it before it closes the ring.
 */
#include "engine/raw_copy.h"

#include <algorithm>
#include <cstring>

#include "device/sector_device.h"
#include "engine/raw_device.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/device_io.h"
#include "platform/file.h"

namespace tav {
namespace {

// Once 32 MiB have been written past the last write-back point, the system is asked to start
// writing them out.
constexpr std::uint64_t kWriteBackStretch = 32u << 20;

std::string SystemError() { return std::strerror(static_cast<int>(platform::LastError())); }

// Records the failure and returns false, so a caller can end with `return Fail(...)`.
bool Fail(TransferRun& e, std::int32_t code, const std::string& detail) {
    FailTransfer(e, code, detail);
    return false;
}

// The handle is chosen per transfer: direct when length and offset are both aligned, plain
// otherwise. It counts as success only when all n bytes went out.
bool WriteAt(RawDevice& dest, const void* data, std::uint32_t n, std::uint64_t at) {
    return platform::WriteAt(dest.For(n, at), data, n, at) == n;
}

// The volume's first bytes (where every file system and BitLocker keep
// their header) are cleared before the first write and laid down last,
// once everything else has reached the medium: a copy that ends early
// shows as no volume at all, never as the source's with holes in it.
bool Write(TransferRun& e, RawDevice& dest, std::uint64_t sourceBytes) {
    // The head never reaches past the source's end: a 10000-byte source gives headBytes 10000. The
    // buffer is still allocated at the full kRawHeadBytes.
    const auto headBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRawHeadBytes, sourceBytes));
    AlignedBytes head = MakeAlignedBytes(kRawHeadBytes);
    std::memset(head.get(), 0, kRawHeadBytes);
    e.rawHeadCleared = true;
    if (headBytes != 0 && (!WriteAt(dest, head.get(), headBytes, 0) || !platform::SyncDevice(dest.plain)))
        return Fail(e, kEngineWriteFailed, "a write to the destination failed at byte 0: " + SystemError());
    std::uint64_t writtenBack = 0;
    for (;;) {
        // A negative index ends the loop. Whether it ended by completion or by failure is told
        // apart afterwards by e.error.
        const int index = WaitHeadSlot(e, 200);
        if (index < 0) break;
        const ExtentSlot& s = e.ring.slots[static_cast<std::size_t>(index)];
        std::uint64_t at = s.position;
        const std::uint32_t whole = s.chunkBytes;
        std::uint32_t n = whole;
        const std::byte* data = s.buffer.get();
        // The part of a slot below headBytes goes into the held head instead of the medium. A 1
        // MiB slot at 0 with a 64 KiB head copies 65536 bytes and writes the other 983040 at byte
        // 65536. A slot entirely inside the head leaves n at 0, so nothing is written for it now.
        if (at < headBytes) {
            const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(headBytes - at, n));
            std::memcpy(head.get() + at, data, held);
            at += held;
            n -= held;
            data += held;
        }
        const bool ok = n == 0 || WriteAt(dest, data, n, at);
        // The slot is retired before the result is checked, so the ring advances even on a failed
        // write.
        RetireSlot(e);
        if (!ok) return Fail(e, kEngineWriteFailed, "a write to the destination failed at byte " + std::to_string(at) + ": " + SystemError());
        // Progress counts the whole slot, including any bytes held back for the head.
        e.doneBytes += whole;
        // What went through the cache is written back behind the copy, a
        // stretch at a time, instead of piling up until the end.
        if (at + n - writtenBack >= kWriteBackStretch) {
            platform::StartWriteBack(dest.plain, writtenBack, at + n - writtenBack);
            writtenBack = at + n;
        }
    }
    // After a failure the head is not written, so the destination keeps its cleared header.
    if (e.error.load() != kEngineNoError) return false;
    // The order matters: everything else is synced first, then the head is written, then synced
    // again. The header reaches the medium only behind all the data.
    if (!platform::SyncDevice(dest.plain) || (headBytes != 0 && !WriteAt(dest, head.get(), headBytes, 0)) ||
        !platform::SyncDevice(dest.plain))
        return Fail(e, kEngineWriteFailed, "the destination did not confirm its writes");
    return true;
}

}  // namespace

void RawReadThread(TransferRun& e) {
    e.doneBytes = 0;
    RawDevice source;
    std::uint64_t bytes = 0;
    // sourceSized is set on every path, including failures. The writer waits on it with no limit,
    // so it must always be released.
    if (!source.Open(e.sourcePath, true)) {
        FailTransfer(e, kDeviceOpenFailed, "the source volume " + e.sourcePath + " cannot be opened: " + SystemError());
    } else if (!platform::DeviceSize(source.plain, &bytes)) {
        FailTransfer(e, kEngineSourceFailed, "the size of the source volume " + e.sourcePath + " cannot be read");
    } else {
        // The size is rounded up to whole sectors: 1000 bytes count as 2.
        e.totalSectors = (bytes + 511) / 512;
        e.sourceBytes = bytes;
        // It is set before AwaitPeer so the writer can check the size while this thread waits.
        e.sourceSized.Set();
        if (AwaitPeer(e, ThreadRole::kPartitionReader)) StreamRawVolume(e, source, bytes);
    }
    e.sourceSized.Set();
    EndReaderThread(e);
    Log().DebugStr("raw read thread exit");
}

void RawWriteThread(TransferRun& e) {
    e.doneBytes = 0;
    bool ok = false;
    RawDevice dest;
    bool locked = false;
    std::uint64_t destBytes = 0;
    if (!AwaitPeer(e, ThreadRole::kPartitionWriter)) {
        Log().LessStr("raw write thread: the read thread has stopped");
    } else if (!dest.Open(e.destinationPath, false)) {
        Fail(e, kDeviceOpenFailed, "the destination volume " + e.destinationPath + " cannot be opened: " + SystemError());
    } else if (!(locked = platform::LockDevice(dest.plain))) {
        Fail(e, kDeviceLockFailed, "the destination cannot be locked for exclusive use (is it mounted or in use?)");
    } else if (!platform::DeviceSize(dest.plain, &destBytes)) {
        Fail(e, kEngineDestinationInvalid, "the size of the destination " + e.destinationPath + " cannot be read");
    } else {
        // The source's size is known before its first slot; a destination
        // too small for it is refused before anything is written.
        while (!e.sourceSized.Wait(1000)) {
        }
        const std::uint64_t sourceBytes = e.sourceBytes.load();
        // A failure already recorded by the reader leaves ok false without any further message.
        if (e.error.load() != kEngineNoError) {
        } else if (destBytes < sourceBytes) {
            Fail(e, kEngineDestTooSmall,
                 "the destination is too small for a raw copy: the source holds " + std::to_string(sourceBytes) +
                     " bytes, the destination " + std::to_string(destBytes) + " bytes (nothing was written)");
        } else {
            ok = Write(e, dest, sourceBytes);
        }
    }
    // On failure the reader is stopped and awaited before the ring is closed under it.
    if (!ok) StopAndWaitForReader(e);
    CloseRing(e);
    if (locked) platform::UnlockDevice(dest.plain);
    std::int32_t none = kEngineNoError;
    // Finished is stored only when no error was recorded in the meantime; an earlier error stays.
    if (ok) e.error.compare_exchange_strong(none, kEngineFinished);
    EndWriterThread(e);
    Log().DebugStr("raw write thread exit");
}

}  // namespace tav
