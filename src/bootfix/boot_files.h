// The boot files a copied Windows starts from: a boot set (bootmgr and the
// Boot and EFI trees, with their boot configuration stores) copied from a
// template directory onto the system partition of the destination disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bootfix/boot_stores.h"
#include "platform/confined_tree.h"

namespace tav {

// What ListFiles takes, as bit flags: 0 everything; 1 of the top only the
// file "bootmgr", and the "boot" tree; 2 the "EFI" tree. Names compared
// without regard to case; below a tree entered everything is taken.
enum BootSelection : int { kSelectAll = 0, kSelectBootmgr = 1, kSelectEfi = 2, kBootSet = 3 };

// The selected files below the folder `root` as paths relative to it
// ("Boot/BCD"), in walk order (a folder's entries by name, a subfolder's
// files when the walk reaches it). No link is followed: a selected entry
// that is a link or reparse point, or neither a file nor a folder, makes it
// false with `problem` naming it, as do the walk's limits and a stop.
bool ListFiles(const platform::ConfinedTree& root, int selection, std::vector<std::string>* files, std::string* problem);
bool ListFiles(const std::string& root, int selection, std::vector<std::string>* files, std::string* problem);

// Copies every file below `from` to the same place below `to`; false with
// `problem` when one cannot be reached or written.
bool CopyTree(const platform::ConfinedTree& from, platform::ConfinedTree& to, std::string* problem);

struct BootSetResult {
    bool placed = false;              // every selected file reached the partition
    std::vector<std::string> stores;  // the stores placed ("Boot/BCD", "EFI/Microsoft/Boot/BCD")
    std::string problem;              // what went wrong, in words
};

// Copies the boot set (`selection`) of `templateDir` onto the partition
// `systemPartition` (FAT through mtools, NTFS through an ntfs-3g mount made
// for the job), its stores (files named exactly "BCD") pointing their
// loader at `destination` on the way.
BootSetResult PlaceBootSet(const std::string& templateDir, const std::string& systemPartition,
                           const PartitionPlace& destination, int selection = kBootSet);

// The same with another edit of each store: `edit` gets the store's place
// in the staging folder and says what went wrong ("" when all is well).
using StoreEdit = std::function<std::string(platform::ConfinedTree& staging, const std::string& store)>;
BootSetResult PlaceBootSet(const std::string& templateDir, const std::string& systemPartition, const StoreEdit& edit,
                           int selection = kBootSet);

// Copies the boot set found on the partition `systemPartition` (bootmgr,
// Boot and EFI, as they are there) into the fresh folder `into`; false with
// the reason when there is none, it cannot be read, or a link or reparse
// point stands on it (named in `problem`; nothing is read through it).
bool TakeBootSet(const std::string& systemPartition, platform::ConfinedTree& into, std::string* problem);

}  // namespace tav
