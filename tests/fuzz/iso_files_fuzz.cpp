// Fuzz target: an ISO9660 volume whose volume descriptors and everything
// after them are the input (the first 16 blocks, which no lookup reads,
// are left out), a file looked up through its folders by Joliet, Rock
// Ridge and plain names. Nothing may read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/iso_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kSkipped = 16 * 2048;
    if (size > (4u << 20)) return 0;
    const std::uint64_t volume = (kSkipped + size + 2047) / 2048 * 2048;
    const tav::SectorReader read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        if (lba > volume / 512 || count > volume / 512 - lba) return false;
        std::memset(out, 0, std::size_t{count} * 512);
        for (std::uint64_t i = 0; i < std::uint64_t{count} * 512; ++i) {
            const std::uint64_t at = lba * 512 + i;
            if (at >= kSkipped && at - kSkipped < size) out[i] = data[at - kSkipped];
        }
        return true;
    };
    tav::IsoHoldsFile(read, volume, ".disk/tavolin-rescue-0123456789abcdef");
    tav::IsoHoldsFile(read, volume, "boot/readme");
    return 0;
}
