// `list` and every page's volume list: the machine's volumes as the
// inventory finds them.
#pragma once

#include <vector>

#include "inventory/volume_list.h"

namespace tav::ops {

using VolumeEntry = tav::VolumeEntry;

// The whole refresh: every fixed-disk volume with its disk, place, sizes,
// file system, state and marks.
std::vector<VolumeEntry> ListVolumes();

}  // namespace tav::ops
