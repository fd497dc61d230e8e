// A raw copy: every byte of the source volume, whatever it holds (an
// encrypted volume, a file system not known here), laid down at the same
// place on a destination at least as large. Nothing of the source is
// interpreted.
#pragma once

#include <cstdint>

namespace tav {

struct TransferRun;

// The first bytes of the destination, cleared before a raw copy writes
// anything else and written last: a raw copy that did not finish shows no
// volume there.
inline constexpr std::uint32_t kRawHeadBytes = 64u << 10;

// Reads the source from its first byte to its last into the ring, in
// slot-sized pieces, each slot carrying its byte position.
void RawReadThread(TransferRun& run);
// Takes the destination alone, refuses it before any write when it is
// smaller than the source, writes every slot at its position (the head
// last, see kRawHeadBytes) and pushes the writes to the medium before it
// reports success.
void RawWriteThread(TransferRun& run);

}  // namespace tav
