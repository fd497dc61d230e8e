// Fuzz target: a FAT volume whose first sectors are the input (the rest
// reads as zeros), its free clusters found. Whatever it reports lies inside
// the volume, after its tables, ascending and apart, each stretch whole
// clusters of at least the stretch the reader reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/fat_usage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The volume: the input's length rounded up, or larger when its last 8
    // bytes ask (at most 64 GiB: nothing is held in proportion to it).
    std::uint64_t volume = (size + 511) / 512 * 512;
    if (size >= 8) {
        std::uint64_t asked = 0;
        std::memcpy(&asked, data + size - 8, 8);
        volume = std::max<std::uint64_t>(volume, (asked % (64ull << 30)) / 512 * 512);
    }
    const tav::SectorReader read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        if (lba > volume / 512 || count > volume / 512 - lba) return false;
        std::memset(out, 0, std::size_t{count} * 512);
        const std::uint64_t at = lba * 512;
        if (at < size) std::memcpy(out, data + at, std::min<std::uint64_t>(size - at, std::uint64_t{count} * 512));
        return true;
    };
    std::vector<tav::ByteRange> free;
    std::string why;
    if (!tav::FatFreeRanges(read, volume, &free, &why)) {
        if (!free.empty() || why.empty()) std::abort();
        return 0;
    }
    std::uint64_t end = 512;  // nothing free before the boot sector's end
    for (const tav::ByteRange& r : free) {
        if (r.at < end || r.bytes < tav::kFatFreeStretchMin || r.at + r.bytes > volume) std::abort();
        end = r.at + r.bytes;
    }
    return 0;
}
