// The boot configuration stores copied onto a destination disk point their
// Windows loader at the destination volume. A store is a registry hive; in
// the loader entry {0c425a6e-94db-49dd-933a-35c71e20cbcd} the elements
// 11000001 (the boot device) and 21000001 (the system device) get the
// destination partition as a device element (what bcdedit's "device
// partition=X:" and "osdevice partition=X:" write).
#pragma once

#include <string>
#include <vector>

#include "bootfix/mounted_devices.h"
#include "platform/confined_tree.h"

namespace tav {

inline constexpr const char* kLoaderEntry = "{0c425a6e-94db-49dd-933a-35c71e20cbcd}";

// The 88-byte partition device element: its type (6, partition) at 0x10,
// 0x48 at 0x18, the partition at 0x20 (MBR: its starting byte offset; GPT:
// its unique GUID), the table style at 0x34 (1 MBR, 0 GPT) and the disk at
// 0x38 (MBR: its signature; GPT: its GUID); zeros elsewhere.
std::string PartitionDeviceElement(const PartitionPlace& place);

enum class StoreEditResult {
    kDone,
    kUnreadable,   // the store cannot be opened as a hive
    kNoLoader,     // it holds no loader entry with both elements
    kWriteFailed,  // it cannot be written (the old store stays)
};

// Sets both elements of the loader entry in the store file `store` (a path
// inside `tree`, reached without following links); the hive is written to a
// new file and renamed over the old one.
StoreEditResult EditBootStore(platform::ConfinedTree& tree, const std::string& store, const PartitionPlace& destination);
// The same for a store file named by its full path.
StoreEditResult EditBootStore(const std::string& store, const PartitionPlace& destination);

// A store taken from a disk where it worked: every device element (an
// element type whose format nibble, bits 24-27, is 1) of every object that
// names partition `from` is made to name partition `to`, for each pair.
// `changed` counts the elements rewritten.
struct Repoint {
    PartitionPlace from;
    PartitionPlace to;
};
StoreEditResult RepointBootStore(platform::ConfinedTree& tree, const std::string& store, const std::vector<Repoint>& moves,
                                 int* changed);

}  // namespace tav
