#pragma once

#include <cstdint>

namespace tav {

struct TransferRun;

// The writer of a copy and a restore: lays the source's $MFT into the
// destination's MFT zone, relocates every other run into free clusters,
// rewrites the run lists, and finally writes back the records, the MFT
// mirror, the boot sectors and a cluster bitmap rebuilt from what it placed.
void WritePartitionThread(TransferRun& run);

}  // namespace tav
