// Large transfer buffers: page-aligned (a device opened for direct
// transfers moves data straight between the medium and them) and, where the
// system offers it, backed by huge pages, so that first touching a 4 MiB
// buffer takes two page faults, not a thousand.
#pragma once

#include <cstddef>

namespace tav::platform {

// `size` bytes aligned to at least a page; nullptr when memory is short.
void* AllocateLargeBuffer(std::size_t size);
// Frees a buffer AllocateLargeBuffer gave (nullptr is fine).
void FreeLargeBuffer(void* buffer);

}  // namespace tav::platform
