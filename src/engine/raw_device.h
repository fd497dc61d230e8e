// A volume moved byte for byte, whatever it holds: opened for plain
// transfers, and a second time for direct ones where the medium allows
// (whole aligned pieces go directly, a tail that is not aligned through the
// cache), and read into the ring from its first byte to its last.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device_io.h"

namespace tav {

struct TransferRun;

struct RawDevice {
    platform::Handle plain = platform::kInvalidHandle;
    platform::Handle direct = platform::kInvalidHandle;
    std::uint32_t alignment = 1;

    RawDevice() = default;
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;
    ~RawDevice();
    // False when the device cannot be opened at all; without direct
    // transfers it still opens.
    bool Open(const std::string& path, bool readOnly);
    // The handle for `length` bytes at `offset`.
    platform::Handle For(std::uint32_t length, std::uint64_t offset) const;
};

// Reads `bytes` of `source` into the ring in slot-sized pieces, in order.
// Each slot carries its byte position (for a raw copy) and stands as one
// run of its own (for a raw image). Ends at a stop, or failing the
// transfer at a piece that cannot be read.
void StreamRawVolume(TransferRun& e, const RawDevice& source, std::uint64_t bytes);

}  // namespace tav
