#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tav::platform {

namespace {
constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kPage = 4096;
}  // namespace

void* AllocateLargeBuffer(std::size_t size) {
    if (size < kHugePage) return std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    // Only advice: where huge pages are off, the buffer is an ordinary one.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLargeBuffer(void* buffer) { std::free(buffer); }

}  // namespace tav::platform
