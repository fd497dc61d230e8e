#pragma once

#include <cstdint>

namespace tav {

struct TransferRun;

// The producer of a restore: turns a .tvb image back into the stream of
// extents the partition reader would have made.
void ReadFromFileThread(TransferRun& run);

}  // namespace tav
