// Fuzz target: the free space of an unmounted volume, counted in its
// $Bitmap, when the volume lies about its size and $Bitmap's record is
// hostile (see free_space_volume.h). Nothing may read outside its buffers,
// however large the claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/free_space_volume.h"
#include "ntfs/free_space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> volume = tavfuzz::FreeSpaceVolume(data, size);
    if (volume.empty()) return 0;
    char path[] = "/tmp/tavolin-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    const bool written = ::write(fd, volume.data(), volume.size()) == static_cast<ssize_t>(volume.size());
    ::close(fd);
    std::uint64_t freeBytes = 0;
    if (written) tav::NtfsFreeBytes(path, &freeBytes);
    ::unlink(path);
    return 0;
}
