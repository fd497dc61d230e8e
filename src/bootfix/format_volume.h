// Formatting a destination before a copy or restore, and the disk check
// after it.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

// Quick-formats the volume at `path` as NTFS with `clusterBytes` per cluster
// (0: the formatter's default). A mounted volume is refused, not unmounted.
// 0 on success; otherwise the failure, with `message` telling why.
// `partitionStart`, the volume's first sector on its disk, is what its boot
// sector records; unless given (a volume reached through a device of its
// own range), it is learnt from the partition `path` is.
int FormatVolume(const std::string& path, std::uint32_t clusterBytes, std::string* message,
                 std::int64_t partitionStart = -1);

// Checks and repairs the volume after a transfer (the journal is reset and
// the mirror made to agree; the volume is left marked for a full check at
// the next start of Windows). 0 when the check passed.
int DiskCheck(const std::string& path, std::string* message);

}  // namespace tav
