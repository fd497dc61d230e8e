#include "engine/extent_ring.h"

#include <new>

#include "engine/transfer_run.h"
#include "platform/memory.h"

namespace tav {

void AlignedFree::operator()(std::byte* p) const { platform::FreeLargeBuffer(p); }

AlignedBytes MakeAlignedBytes(std::size_t size) {
    void* p = platform::AllocateLargeBuffer(size);
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBytes(static_cast<std::byte*>(p));
}

void ResetRing(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.ring.lock);
    run.ring.head = 0;
    run.ring.count = 0;
    for (ExtentSlot& s : run.ring.slots) {
        s.mftRecord = 0;
        s.attributeId = 0;
        s.runIndex = 0;
        s.runBytes = 0;
        s.offsetInRun = 0;
        s.chunkBytes = 0;
        s.position = 0;
        s.buffer = MakeAlignedBytes(ExtentSlot::kBufferBytes);
    }
}

void ReleaseRing(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.ring.lock);
    for (ExtentSlot& s : run.ring.slots) s.buffer.reset();
}

int FreeSlotIndex(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.ring.lock);
    if (run.ring.count >= kRingSlots) return -1;
    return (run.ring.head + run.ring.count) % kRingSlots;
}

void CommitSlot(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.ring.lock);
    run.ring.count += 1;
    run.filled.Release();  // a failed release is harmless: the count is already up
}

int HeadSlotIndex(TransferRun& run) {
    std::lock_guard<std::mutex> g(run.ring.lock);
    return run.ring.count > 0 ? run.ring.head : -1;
}

void RetireSlot(TransferRun& run) {
    {
        std::lock_guard<std::mutex> g(run.ring.lock);
        run.ring.head = (run.ring.head + 1) % kRingSlots;
        run.ring.count -= 1;
    }
    run.ring.slotRetired.notify_one();
}

int WaitFreeSlot(TransferRun& run) {
    // A retired slot or a stop wakes the producer at once.
    std::unique_lock<std::mutex> l(run.ring.lock);
    const bool free = run.ring.slotRetired.wait(l, run.stop.get_token(), [&] { return run.ring.count < kRingSlots; });
    if (!free || run.StopRequested()) return -1;
    return (run.ring.head + run.ring.count) % kRingSlots;
}

int WaitHeadSlot(TransferRun& run, std::uint32_t waitMs) {
    for (;;) {
        run.filled.Wait(waitMs);  // a time-out only paces the loop
        int index = HeadSlotIndex(run);
        if (index >= 0) return index;
        if (!run.readerRunning.load()) {
            // The reader may have committed its last slot between the look
            // at the ring and the look at its field: look once more.
            return HeadSlotIndex(run);
        }
    }
}

}  // namespace tav
