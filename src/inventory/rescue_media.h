// The rescue media this system started from (a stick or disc made by
// make-media): known by the marker file its build put on it,
// /.disk/tavolin-rescue-ID, whose ID its boot menu passes on the kernel
// line (tavolin.media=ID). Its disk is never a destination: writing it
// would overwrite the system that runs.
#pragma once

#include <string>
#include <vector>

namespace tav {

// The ID of the media this system started from, "" when it did not start
// from one: read once from the kernel line (/proc/cmdline), unless
// UseRescueMediaId has put another in its place. Only hexadecimal digits
// are taken.
std::string RescueMediaId();
void UseRescueMediaId(const std::string& id);

// The marker's path on the media, from its root.
std::string RescueMarkerPath(const std::string& id);

// True when the volume at `device` (a whole disk or a partition) holds the
// marker of media `id`: under its mount point when it is mounted, else read
// from its sectors as ISO9660 or FAT.
bool HoldsRescueMarker(const std::string& device, const std::string& id);

// The whole disks (their device paths) of which the disk itself or a
// partition holds the marker of media `id`; none when `id` is "".
std::vector<std::string> RescueMediaDisks(const std::string& id);

}  // namespace tav
