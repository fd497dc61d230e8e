#include "engine/read_raw_thread.h"

#include <algorithm>
#include <cstring>

#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/device_io.h"

namespace tav {

void ReadRawVolumeThread(TransferRun& e) {
    const platform::Handle source = platform::OpenDevice(e.sourcePath, true);
    std::uint64_t bytes = 0;
    if (source == platform::kInvalidHandle || !platform::DeviceSize(source, &bytes) || bytes == 0) {
        FailTransfer(e, kEngineSourceFailed,
                     "the source " + e.sourcePath + " cannot be opened and sized: " +
                         std::strerror(static_cast<int>(platform::LastError())));
    } else if (!AwaitPeer(e, ThreadRole::kPartitionReader)) {
        Log().LessStr("raw reader: the writer had stopped");
    } else if (e.freeSectorLimit != 0 && bytes / 512 >= e.freeSectorLimit) {
        FailTransfer(e, kEngineBackupNoSpace, "the image's disk has less free space than the source's size");
    } else {
        e.totalSectors = (bytes + 511) / 512;
        e.dataBytes = bytes;
        for (std::uint64_t at = 0; at < bytes;) {
            if (e.StopRequested()) {
                StopSeen(e);
                break;
            }
            const int index = WaitFreeSlot(e);
            if (index < 0) {
                StopSeen(e);
                break;
            }
            ExtentSlot& slot = e.ring.slots[static_cast<std::size_t>(index)];
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(ExtentSlot::kBufferBytes, bytes - at));
            slot.mftRecord = 0;
            slot.attributeId = 0;
            slot.runIndex = 0;
            slot.runBytes = n;
            slot.offsetInRun = at / 512;
            slot.chunkBytes = n;
            if (platform::ReadAt(source, slot.buffer.get(), n, at) != n) {
                FailTransfer(e, kEngineSourceFailed, "cannot read the source at byte " + std::to_string(at) + ": " +
                                                         std::strerror(static_cast<int>(platform::LastError())));
                break;
            }
            CommitSlot(e);
            at += n;
        }
    }
    if (source != platform::kInvalidHandle) platform::CloseDevice(source);
    EndReaderThread(e);
}

}  // namespace tav
