#include "engine/read_raw_thread.h"

#include <cstring>

#include "engine/raw_device.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "platform/device_io.h"

namespace tav {

void ReadRawVolumeThread(TransferRun& e) {
    RawDevice source;
    std::uint64_t bytes = 0;
    if (!source.Open(e.sourcePath, true) || !platform::DeviceSize(source.plain, &bytes) || bytes == 0) {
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
        StreamRawVolume(e, source, bytes);
    }
    EndReaderThread(e);
}

}  // namespace tav
