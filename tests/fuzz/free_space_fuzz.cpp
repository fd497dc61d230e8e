// Fuzz target: the free space of an unmounted volume, counted in its
// $Bitmap, when the volume lies about its size and $Bitmap's record is
// hostile (see free_space_volume.h). Nothing may read outside its buffers,
// however large the claims.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/free_space_volume.h"
#include "fuzz/fuzz_volume.h"
#include "ntfs/free_space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> volume = tavfuzz::FreeSpaceVolume(data, size);
    if (volume.empty()) return 0;
    const tavfuzz::VolumeFile file(volume);
    if (file.Path().empty()) return 0;
    tavfuzz::NoWaits noWaits;
    std::uint64_t freeBytes = 0;
    tav::NtfsFreeBytes(file.Path(), &freeBytes);
    return 0;
}
