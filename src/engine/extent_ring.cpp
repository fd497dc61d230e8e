#include "engine/extent_ring.h"

#include <chrono>
#include <new>

#include "engine/transfer_engine.h"

namespace tav {

void AlignedFree::operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }

AlignedBytes MakeAlignedBytes(std::size_t size) {
    return AlignedBytes(static_cast<std::byte*>(::operator new[](size, std::align_val_t{kBufferAlignment})));
}

void ResetRing(TransferEngine& e) {
    std::lock_guard<std::mutex> g(e.ring.lock);
    e.ring.head = 0;
    e.ring.count = 0;
    for (ExtentSlot& s : e.ring.slots) {
        s.mftRecord = 0;
        s.attributeId = 0;
        s.runIndex = 0;
        s.runBytes = 0;
        s.offsetInRun = 0;
        s.chunkBytes = 0;
        s.buffer = MakeAlignedBytes(ExtentSlot::kBufferBytes);
    }
}

void ReleaseRing(TransferEngine& e) {
    std::lock_guard<std::mutex> g(e.ring.lock);
    for (ExtentSlot& s : e.ring.slots) s.buffer.reset();
}

int FreeSlotIndex(TransferEngine& e) {
    std::lock_guard<std::mutex> g(e.ring.lock);
    if (e.ring.count >= kRingSlots) return -1;
    return (e.ring.head + e.ring.count) % kRingSlots;
}

void CommitSlot(TransferEngine& e) {
    std::lock_guard<std::mutex> g(e.ring.lock);
    e.ring.count += 1;
    e.semaphoreObject.Release();  // a failed release is harmless: the count is already up
}

int HeadSlotIndex(TransferEngine& e) {
    std::lock_guard<std::mutex> g(e.ring.lock);
    return e.ring.count > 0 ? e.ring.head : -1;
}

void RetireSlot(TransferEngine& e) {
    {
        std::lock_guard<std::mutex> g(e.ring.lock);
        e.ring.head = (e.ring.head + 1) % kRingSlots;
        e.ring.count -= 1;
    }
    e.ring.slotRetired.notify_one();
}

int WaitFreeSlot(TransferEngine& e) {
    // The stop flag is looked at least every 100 ms while the ring is full;
    // a retired slot wakes the producer at once.
    std::unique_lock<std::mutex> l(e.ring.lock);
    for (;;) {
        if (e.stopRequested.load() != 0) return -1;
        if (e.ring.count < kRingSlots) return (e.ring.head + e.ring.count) % kRingSlots;
        e.ring.slotRetired.wait_for(l, std::chrono::milliseconds(100));
    }
}

int WaitHeadSlot(TransferEngine& e, std::uint32_t waitMs) {
    for (;;) {
        e.semaphoreObject.Wait(waitMs);  // a time-out only paces the loop
        int index = HeadSlotIndex(e);
        if (index >= 0) return index;
        if (e.readerThread.load() == 0) {
            // The reader may have committed its last slot between the look
            // at the ring and the look at its field: look once more.
            return HeadSlotIndex(e);
        }
    }
}

}  // namespace tav
