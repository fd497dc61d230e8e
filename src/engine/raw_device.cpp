/*
 * Gives RawDevice two handles to one device: a plain one that always exists, and a direct one kept
 * only when its alignment suits the ring's buffers. For picks one of them per transfer.
 * StreamRawVolume fills ring slots in order, reading only what lies outside the unused ranges and
 * zeroing the rest.
 */
#include "engine/raw_device.h"

#include <algorithm>
#include <cstring>

#include "engine/transfer_engine.h"

namespace tav {

bool RawDevice::Open(const std::string& path, bool readOnly) {
    plain = platform::OpenDevice(path, readOnly);
    if (plain == platform::kInvalidHandle) return false;
    // The direct handle is dropped when the ring's buffers are not aligned enough for it, or when
    // a full slot is not a whole multiple of its alignment. Transfers then always go through the
    // plain handle.
    direct = platform::ReopenDirect(plain, &alignment);
    if (direct != platform::kInvalidHandle && (alignment > kBufferAlignment || ExtentSlot::kBufferBytes % alignment != 0)) {
        platform::CloseDevice(direct);
        direct = platform::kInvalidHandle;
    }
    return true;
}

platform::Handle RawDevice::For(std::uint32_t length, std::uint64_t offset) const {
    // With alignment 4096, 4096 bytes at 8192 go direct, while a 1000-byte tail goes through the
    // plain handle.
    const bool aligned = direct != platform::kInvalidHandle && length % alignment == 0 && offset % alignment == 0;
    return aligned ? direct : plain;
}

RawDevice::~RawDevice() {
    if (direct != platform::kInvalidHandle) platform::CloseDevice(direct);
    if (plain != platform::kInvalidHandle) platform::CloseDevice(plain);
}

void StreamRawVolume(TransferRun& e, const RawDevice& source, std::uint64_t bytes) {
    // Ranges that hold nothing read as zeros: a piece inside one is not
    // read at all, one that meets one is read and cleared there.
    const std::vector<ByteRange>& unused = e.unusedRanges;
    std::size_t next = 0;  // the first unused range that ends after `at`
    for (std::uint64_t at = 0; at < bytes;) {
        if (e.StopRequested()) return StopSeen(e);
        const int index = WaitFreeSlot(e);
        if (index < 0) return StopSeen(e);
        ExtentSlot& slot = e.ring.slots[static_cast<std::size_t>(index)];
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - at, ExtentSlot::kBufferBytes));
        slot.position = at;
        slot.mftRecord = 0;
        slot.attributeId = 0;
        slot.runIndex = 0;
        slot.runBytes = n;
        // The position is also given in sectors: a piece at 1 MiB gets 2048.
        slot.offsetInRun = at / 512;
        slot.chunkBytes = n;
        while (next < unused.size() && unused[next].at + unused[next].bytes <= at) ++next;
        // For example, a range covering 0 to 4 MiB holds the whole 1 MiB piece at 1 MiB, which is
        // zeroed without a read.
        const bool inside = next < unused.size() && unused[next].at <= at && unused[next].at + unused[next].bytes >= at + n;
        if (inside) {
            std::memset(slot.buffer.get(), 0, n);
        } else if (platform::ReadAt(source.For(n, at), slot.buffer.get(), n, at) != n) {
            FailTransfer(e, kEngineSourceFailed, "cannot read the source at byte " + std::to_string(at) + ": " +
                                                     std::strerror(static_cast<int>(platform::LastError())));
            return;
        } else {
            // Partial overlaps are cleared after the read. For the piece from 1 to 2 MiB and a
            // range from 1.5 MiB onward, the last 512 KiB of the buffer are zeroed.
            for (std::size_t i = next; i < unused.size() && unused[i].at < at + n; ++i) {
                const std::uint64_t from = std::max(unused[i].at, at);
                const std::uint64_t to = std::min(unused[i].at + unused[i].bytes, at + n);
                std::memset(slot.buffer.get() + (from - at), 0, to - from);
            }
        }
        CommitSlot(e);
        at += n;
    }
}

}  // namespace tav
