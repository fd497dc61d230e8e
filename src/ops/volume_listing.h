// `list` and every page's volume list: the machine's volumes as the
// inventory finds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/volume_list.h"

namespace tav::ops {

using VolumeEntry = tav::VolumeEntry;

// The whole refresh: every fixed-disk volume with its disk, place, sizes,
// file system, state and marks.
std::vector<VolumeEntry> ListVolumes();

// Whether a volume can be the source of a volume copy: NTFS, or BitLocker
// (its key is asked for, or it is carried as it stands). Any other file
// system is carried only by the whole-disk modes, with its disk.
bool CopyableVolume(const VolumeEntry& entry);

// A disk as the system lists it and as this program could open it, for a
// face to say what it found when no volume is listed.
struct DiskFinding {
    std::string devicePath;   // "/dev/sda"
    std::uint64_t bytes = 0;
    bool removable = false;   // the volume list leaves it out (a stick, a card)
    int openError = 0;        // why it did not open for reading (errno); 0 when it did
    std::string openProblem;  // the same in the system's words
    int partitions = 0;       // as the system lists them
};

// Every disk the system lists, optical drives left out, each opened for
// reading once and closed again.
std::vector<DiskFinding> SurveyDisks();

}  // namespace tav::ops
