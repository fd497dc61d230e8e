/*
 * Runs the producer of a raw backup: it opens and sizes the source, waits for the writer, refuses
 * an image that could not fit even at its smallest, then streams every byte.
 */
#include "engine/read_raw_thread.h"

#include <cstring>

#include "engine/engine_error.h"
#include "engine/image_blocks.h"
#include "engine/raw_device.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/device_io.h"

namespace tav {

void ReadRawVolumeThread(TransferRun& e) {
    RawDevice source;
    std::uint64_t bytes = 0;
    // A source of zero bytes is refused just like one that cannot be opened or sized.
    if (!source.Open(e.sourcePath, true) || !platform::DeviceSize(source.plain, &bytes) || bytes == 0) {
        FailTransfer(e, kEngineSourceFailed,
                     "the source " + e.sourcePath + " cannot be opened and sized: " +
                         std::strerror(static_cast<int>(platform::LastError())));
    } else if (!AwaitPeer(e, ThreadRole::kPartitionReader)) {
        Log().LessStr("raw reader: the writer had stopped");
    } else if (e.imageRoomBytes != 0 && SmallestImageBytes(bytes, e.compressLevel != 0) > e.imageRoomBytes) {
        FailTransfer(e, kEngineBackupNoSpace,
                     ImageDiskTooSmall(e.imageRoomBytes, SmallestImageBytes(bytes, e.compressLevel != 0), e.compressLevel != 0));
    } else {
        // Progress counts whole sectors rounded up, and every byte counts as data to place.
        e.totalSectors = (bytes + 511) / 512;
        e.dataBytes = bytes;
        StreamRawVolume(e, source, bytes);
    }
    EndReaderThread(e);
}

}  // namespace tav
