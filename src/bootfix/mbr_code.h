// The boot code of an MBR disk: the first 440 bytes of its first sector,
// which the firmware runs to start the active partition. A disk
// partitioned on Linux often has none; a copied Windows needs some.
#pragma once

#include <string>

namespace tav {

// A generic MBR boot code that starts the active partition (Debian's
// syslinux-common).
inline constexpr const char* kGenericMbrCode = "/usr/lib/syslinux/mbr/mbr.bin";

enum class MbrCodeResult {
    kKept,         // the disk has boot code already: nothing changed
    kFromSource,   // the source disk's code was written
    kGeneric,      // the generic code was written
    kNotMbr,       // the disk has no MBR (GPT, or no signature): nothing changed
    kNoCode,       // neither the source disk nor the generic file has code
    kFailed,       // the disk cannot be read or written
};

// Gives `disk` boot code when its code area is empty: `sourceDisk`'s own
// when that is an MBR disk with code ("" for none), else the generic one.
// Only bytes 0-439 are ever written: the disk signature and the table stay.
MbrCodeResult EnsureMbrBootCode(const std::string& disk, const std::string& sourceDisk);

}  // namespace tav
