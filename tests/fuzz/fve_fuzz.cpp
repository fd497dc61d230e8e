// Fuzz target: a small BitLocker volume whose bytes are the input, its FVE
// metadata judged as it would be before the BitLocker reader sees it. The
// seed corpus holds the metadata of Windows-made volumes, moved close to
// the boot sector (their offsets rewritten) to keep each file small.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/fve_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 512) return 0;
    auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(out, data + offset, length);
        return true;
    };
    (void)tav::platform::JudgeFveMetadata(data, size, read);
    return 0;
}
