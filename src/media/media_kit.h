// What building the rescue media needs from the machine's own packages: a
// kernel with its modules (Debian's, signed for Secure Boot), a static
// busybox, grub-mkrescue with the BIOS part of grub, Debian's signed UEFI
// boot chain (shim and grub), xorriso, mtools and mkfs.fat.
#pragma once

#include <string>
#include <vector>

namespace tav::media {

// Where to look (tests point these elsewhere).
struct KitPlaces {
    std::string bootDir = "/boot";
    std::string modulesRoot = "/lib/modules";
    std::string busybox = "/bin/busybox";
    std::string grubBios = "/usr/lib/grub/i386-pc";
    std::string shim = "/usr/lib/shim/shimx64.efi.signed";
    std::string shimManager = "/usr/lib/shim/mmx64.efi.signed";
    std::string signedGrub = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
    // Folders searched for the tools; empty: $PATH.
    std::vector<std::string> toolPath;
};

struct MediaKit {
    std::string kernel;      // /boot/vmlinuz-6.1.0-18-amd64
    std::string kernelVersion;
    std::string modulesDir;  // /lib/modules/6.1.0-18-amd64
    std::string busybox;
    std::string grubMkrescue;
    std::string grubBios;     // /usr/lib/grub/i386-pc
    std::string shim;         // the signed UEFI chain
    std::string shimManager;  // "" when shim's key manager is not there
    std::string signedGrub;
    std::string mkfsFat;
    std::string mmd, mcopy;
    std::string xorriso;
    // The Debian packages that would supply what is missing, each once.
    std::vector<std::string> missingPackages;
    bool Complete() const { return missingPackages.empty(); }
};

MediaKit FindMediaKit(const KitPlaces& places);

// A program by name in `toolPath` (or $PATH): its full path, or "".
std::string FindTool(const std::string& name, const std::vector<std::string>& toolPath);

}  // namespace tav::media
