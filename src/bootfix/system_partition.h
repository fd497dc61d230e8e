// Which partition of the destination disk a copied Windows starts from:
// on MBR the destination itself when it is a primary partition, else the
// disk's first primary partition that may take the boot set (a restore:
// the destination when it is partition 1 to 3, or 4 of a disk with fewer
// than five, else partition 1); on GPT the disk's first FAT partition (its
// EFI system partition). A partition the caller's check turns down is
// never chosen: on MBR the next primary partition is taken instead, and
// where none is left there is no system partition, with the reason.
#pragma once

#include <functional>
#include <string>

namespace tav {

struct SystemPartition {
    std::string path;  // "" when there is none
    bool gpt = false;
    std::string why;   // when there is none, why not
    bool turnedDown = false;  // there is none because the caller's check turned the candidates down
};

// Why `partition` may not take the boot set, in a sentence naming what
// stands in the way ("" when it may): the operation reads it, it is
// mounted, another program holds it...
using SystemPartitionCheck = std::function<std::string(const std::string& partition)>;

SystemPartition ChooseSystemPartition(const std::string& destination, bool restore,
                                      const SystemPartitionCheck& unusable = {});

// The partition a working disk starts from, for a volume on it: on MBR its
// active partition, on GPT its first FAT partition.
SystemPartition StartingPartition(const std::string& volume);

}  // namespace tav
