// Files looked up by name on an ISO9660 volume, read straight from its
// sectors: through its Joliet tree when it has one, and through its primary
// tree by the Rock Ridge names (else the plain names, compared without
// their version and without regard to case). Nothing is written; every
// descriptor and folder record is checked before it is used.
#pragma once

#include <cstdint>
#include <string>

#include "device/partition_table.h"

namespace tav {

// True when the ISO9660 volume of `volumeBytes` read through `read` holds a
// file (not a folder) at `path` (names joined by '/', from its root).
bool IsoHoldsFile(const SectorReader& read, std::uint64_t volumeBytes, const std::string& path);

}  // namespace tav
