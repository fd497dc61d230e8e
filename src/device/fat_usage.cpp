/*
 * Lists a FAT volume's free stretches by scanning its first allocation table once, cluster by
 * cluster, turning each run of zero entries into one byte range.
 */
#include "device/fat_usage.h"

#include <algorithm>

#include "device/fat_geometry.h"
#include "platform/byte_order.h"

namespace tav {

bool FatFreeRanges(const SectorReader& read, std::uint64_t volumeBytes, std::vector<ByteRange>* free, std::string* why) {
    free->clear();
    std::uint8_t boot[512];
    if (!read(0, 1, boot)) return *why = "its boot sector cannot be read", false;
    FatGeometry g;
    if (!ReadFatGeometry(boot, volumeBytes, &g, why)) return false;
    const std::uint64_t clusters = g.clusters;
    const std::uint64_t clusterBytes = g.clusterBytes;
    const std::uint64_t dataAt = g.dataAt;
    FatTable table(read, g);
    const auto entry = [&](std::uint64_t n, std::uint32_t* value) { return table.Entry(n, value); };
    std::uint64_t runFirst = 0, runLength = 0;
    const auto close = [&] {
        // With 4096-byte clusters, 64 free clusters make 262144 bytes, exactly kFatFreeStretchMin,
        // and are kept; 63 are dropped.
        if (runLength * clusterBytes >= kFatFreeStretchMin)
            free->push_back({dataAt + (runFirst - 2) * clusterBytes, runLength * clusterBytes});
        runLength = 0;
    };
    for (std::uint64_t n = 2; n < clusters + 2; ++n) {
        std::uint32_t value = 0;
        // The list is emptied so a failed scan returns no partial list.
        if (!entry(n, &value)) return free->clear(), *why = "its allocation table cannot be read", false;
        if (value == 0) {
            if (runLength == 0) runFirst = n;
            ++runLength;
        } else if (runLength != 0) {
            close();
        }
    }
    if (runLength != 0) close();
    return true;
}

}  // namespace tav
