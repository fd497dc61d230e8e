#pragma once

#include <cstdint>

namespace tav {

// The producer of a copy and a backup: walks the source volume's file
// records and fills the ring with their data, chunk by chunk.
std::uint32_t ReadPartitionThread(void* unused);

}  // namespace tav
