#include "engine/raw_device.h"

#include <algorithm>
#include <cstring>

#include "engine/transfer_engine.h"

namespace tav {

bool RawDevice::Open(const std::string& path, bool readOnly) {
    plain = platform::OpenDevice(path, readOnly);
    if (plain == platform::kInvalidHandle) return false;
    direct = platform::ReopenDirect(plain, &alignment);
    if (direct != platform::kInvalidHandle && (alignment > kBufferAlignment || ExtentSlot::kBufferBytes % alignment != 0)) {
        platform::CloseDevice(direct);
        direct = platform::kInvalidHandle;
    }
    return true;
}

platform::Handle RawDevice::For(std::uint32_t length, std::uint64_t offset) const {
    const bool aligned = direct != platform::kInvalidHandle && length % alignment == 0 && offset % alignment == 0;
    return aligned ? direct : plain;
}

RawDevice::~RawDevice() {
    if (direct != platform::kInvalidHandle) platform::CloseDevice(direct);
    if (plain != platform::kInvalidHandle) platform::CloseDevice(plain);
}

void StreamRawVolume(TransferRun& e, const RawDevice& source, std::uint64_t bytes) {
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
        slot.offsetInRun = at / 512;
        slot.chunkBytes = n;
        if (platform::ReadAt(source.For(n, at), slot.buffer.get(), n, at) != n) {
            FailTransfer(e, kEngineSourceFailed, "cannot read the source at byte " + std::to_string(at) + ": " +
                                                     std::strerror(static_cast<int>(platform::LastError())));
            return;
        }
        CommitSlot(e);
        at += n;
    }
}

}  // namespace tav
