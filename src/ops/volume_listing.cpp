#include "ops/volume_listing.h"

namespace tav::ops {

std::vector<VolumeEntry> ListVolumes() { return RefreshInventory(); }

}  // namespace tav::ops
