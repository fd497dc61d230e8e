// The ring of 40 extent slots between a transfer's reader and writer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tav {

struct TransferRun;

// Slot buffers (and the writers' gathering buffers) are page-aligned, so that
// a device opened for direct transfers can move data straight between the
// medium and them.
inline constexpr std::size_t kBufferAlignment = 4096;
struct AlignedFree {
    void operator()(std::byte* p) const;
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;
AlignedBytes MakeAlignedBytes(std::size_t size);

struct ExtentSlot {
    static constexpr std::uint32_t kBufferBytes = 4 * 1024 * 1024;
    static constexpr std::uint32_t kChunkSectors = 8192;

    std::uint64_t mftRecord = 0;
    std::uint16_t attributeId = 0;
    std::uint16_t runIndex = 0;
    std::uint64_t runBytes = 0;
    std::uint64_t offsetInRun = 0;  // 512-byte sectors from the start of the run
    std::uint32_t chunkBytes = 0;   // 0 marks a sparse run
    std::uint64_t position = 0;     // a raw copy: the chunk's byte position in the volume
    AlignedBytes buffer;
};

inline constexpr int kRingSlots = 40;

struct ExtentRing {
    std::mutex lock;                      // ringLock
    std::condition_variable_any slotRetired;  // wakes a producer waiting on a full ring
    std::int32_t count = 0;               // ringCount
    std::int32_t head = 0;                // ringHead
    std::array<ExtentSlot, kRingSlots> slots;
};

// Zeroes the indices and every slot, and gives each slot a new 4 MiB buffer.
void ResetRing(TransferRun& run);
// Frees every slot buffer.
void ReleaseRing(TransferRun& run);
// Index of the slot to fill next, or -1 when the ring is full.
int FreeSlotIndex(TransferRun& run);
// Publishes the filled slot and releases the semaphore once.
void CommitSlot(TransferRun& run);
// Index of the oldest filled slot, or -1 when the ring is empty.
int HeadSlotIndex(TransferRun& run);
// Frees the oldest filled slot.
void RetireSlot(TransferRun& run);

// Producer step 1: a free slot, waiting while the ring is full; -1 once a
// stop is requested.
int WaitFreeSlot(TransferRun& run);
// Consumer steps 1 and 2: the next filled slot, waiting up to `waitMs` at a
// time on the semaphore; -1 once the ring is empty and the reader has ended.
int WaitHeadSlot(TransferRun& run, std::uint32_t waitMs);

}  // namespace tav
