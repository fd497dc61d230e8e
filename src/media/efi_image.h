// The EFI system partition of the rescue media: a FAT image holding
// Debian's signed boot chain (shim, then grub signed by Debian) and the
// grub configuration that finds the media and hands over to its menu.
// The same image is the ISO's UEFI El Torito entry and, written to a USB
// stick, the stick's EFI system partition.
#pragma once

#include <string>

namespace tav::media {

struct EfiBootFiles {
    std::string shim;         // shimx64.efi.signed: what the firmware starts (signed by Microsoft)
    std::string shimManager;  // mmx64.efi.signed, started by shim when a key has to be enrolled; may be ""
    std::string grub;         // grubx64.efi.signed (signed by Debian, trusted through shim)
    std::string mkfsFat;      // mkfs.fat, and mtools' mmd and mcopy
    std::string mmd;
    std::string mcopy;
};

// Writes `image`: EFI/BOOT/BOOTX64.EFI (shim), EFI/BOOT/grubx64.efi, and
// EFI/debian/grub.cfg, where Debian's signed grub reads its configuration
// (the folder built into it, on the device it was started from: this
// image on a stick, the ISO's own file system on a CD, so the same file
// goes to `isoRoot` too). That configuration finds the device holding the
// file `marker` and reads `menu` from it. False with the reason.
bool WriteEfiImage(const EfiBootFiles& files, const std::string& image, const std::string& isoRoot,
                   const std::string& marker, const std::string& menu, std::string* error);

}  // namespace tav::media
