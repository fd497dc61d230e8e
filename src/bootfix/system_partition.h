// Which partition of the destination disk a copied Windows starts from:
// on MBR the destination itself when it is a primary partition, else the
// disk's first primary partition (a restore: the destination when it is
// partition 1 to 3, or 4 of a disk with fewer than five, else partition 1);
// on GPT the disk's first FAT partition (its EFI system partition).
#pragma once

#include <string>

namespace tav {

struct SystemPartition {
    std::string path;  // "" when there is none
    bool gpt = false;
    std::string why;   // when there is none, why not
};

SystemPartition ChooseSystemPartition(const std::string& destination, bool restore);

// The partition a working disk starts from, for a volume on it: on MBR its
// active partition, on GPT its first FAT partition.
SystemPartition StartingPartition(const std::string& volume);

}  // namespace tav
