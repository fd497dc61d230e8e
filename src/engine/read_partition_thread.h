#pragma once

#include <cstdint>

namespace tav {

struct TransferRun;

// The producer of a copy and a backup: walks the source volume's file
// records and fills the ring with their data, chunk by chunk.
void ReadPartitionThread(TransferRun& run);

}  // namespace tav
