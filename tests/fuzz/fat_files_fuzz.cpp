// Fuzz target: a FAT volume whose first sectors are the input (the rest
// reads as zeros, up to a size its last 8 bytes may ask), a file looked up
// through its folders and a folder where a file is sought. Nothing may read
// outside its buffers, and a lookup must end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/fat_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    tav::FatHoldsFile(read, volume, ".disk/tavolin-rescue-0123456789abcdef");
    tav::FatHoldsFile(read, volume, ".disk");
    tav::FatHoldsFile(read, volume, "EFI/BOOT/BOOTX64.EFI");
    return 0;
}
