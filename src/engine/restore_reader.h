#pragma once

#include <cstdint>

namespace tav {

// The producer of a restore: turns a .tvb image back into the stream of
// extents the partition reader would have made.
std::uint32_t ReadFromFileThread(void* unused);

}  // namespace tav
