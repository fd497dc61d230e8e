#pragma once

namespace tav {

struct TransferRun;

// The producer of a raw backup: every byte of the source, in order, whatever
// it holds (an encrypted volume, a file system this program does not know);
// nothing in it is parsed. Run by ReadPartitionThread for a raw backup,
// its counters already reset.
void ReadRawVolumeThread(TransferRun& run);

}  // namespace tav
