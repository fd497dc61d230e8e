// After a whole disk is copied with new identities (a new disk GUID or
// signature, new partition GUIDs, partitions at new offsets), the copied
// Windows still names the source disk's partitions wherever it records
// one: its drive letters and volume names (MountedDevices) and the record
// of where its recovery environment lies (ReAgent.xml). Each such place is
// made to name the copy of the partition it named.
#pragma once

#include <string>
#include <vector>

#include "bootfix/boot_stores.h"
#include "bootfix/mounted_devices.h"

namespace tav {

struct WindowsRepoint {
    bool holdsWindows = false;  // the volume holds Windows/System32/config/SYSTEM
    int values = 0;             // MountedDevices values rewritten
    int locations = 0;          // ReAgent.xml locations rewritten
    std::string problem;        // "" when every edit was written
};

// On the unmounted NTFS volume `volume`: every MountedDevices value (drive
// letters and volume names) holding the identity of a `from` partition is
// given its `to`'s, and each location of ReAgent.xml (Windows/System32/
// Recovery) that names a `from` partition names its `to`. Each file is
// written beside the old one and renamed over it.
WindowsRepoint RepointWindows(const std::string& volume, const std::vector<Repoint>& moves);

// The same edit of ReAgent.xml's text alone (UTF-8 or UTF-16 with its byte
// order mark, as Windows writes it); `changed` counts the locations.
std::string RepointRecoveryAgent(const std::string& xml, const std::vector<Repoint>& moves, int* changed);

// "{1A2B3C4D-…}" for a GUID as a GPT stores it.
std::string GuidText(const std::array<std::uint8_t, 16>& guid);

}  // namespace tav
