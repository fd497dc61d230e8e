/*
 * Builds the rescue media's FAT EFI boot image with external tools. It writes the grub
 * configuration into the ISO tree, then creates an empty image sized from the signed boot files.
 * mkfs.fat formats the image and mtools' mmd and mcopy fill it, stopping at the first tool that
 * fails.
 */
#include "media/efi_image.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/process.h"

namespace tav::media {

namespace fs = std::filesystem;

namespace {

// A process that didn't start or exited nonzero gives false, with the tool and the first 1000
// characters of its output in *error.
bool Run(const std::vector<std::string>& argv, std::string* error) {
    const platform::ProcessOutcome r = platform::RunProcess(argv);
    if (r.started && r.exitCode == 0) return true;
    *error = argv[0] + " failed: " + r.output.substr(0, 1000);
    return false;
}

}  // namespace

bool WriteEfiImage(const EfiBootFiles& files, const std::string& image, const std::string& isoRoot,
                   const std::string& marker, const std::string& menu, std::string* error) {
    // The configuration looks for the media by a file only this build's
    // media holds.
    const std::string config = isoRoot + "/EFI/debian/grub.cfg";
    std::error_code ec;
    fs::create_directories(fs::path(config).parent_path(), ec);
    // grub finds the device holding the marker, sets its prefix to the menu's folder there and
    // loads the menu.
    std::ofstream(config) << "search --no-floppy --file --set=root " << marker << "\n"
                          << "set prefix=($root)" << fs::path(menu).parent_path().string() << "\n"
                          << "configfile ($root)" << menu << "\n";
    // Room for the files, the FAT and a margin, in whole MiB.
    std::uintmax_t bytes = 0;
    for (const std::string& f : {files.shim, files.shimManager, files.grub})
        if (!f.empty()) bytes += fs::file_size(f, ec);
    if (ec) {
        *error = "cannot read the signed boot files: " + ec.message();
        return false;
    }
    // Whole MiB rounded down plus 2 for the FAT and a margin: 3.5 MiB of files gives a 5 MiB
    // image.
    const std::uintmax_t mib = bytes / (1u << 20) + 2;
    fs::remove(image, ec);
    {
        // An empty file extended by resize_file is a zero-filled image of the right size for
        // mkfs.fat.
        std::ofstream(image).close();
        fs::resize_file(image, mib << 20, ec);
        if (ec) {
            *error = "cannot make " + image + ": " + ec.message();
            return false;
        }
    }
    const std::string at = "-i";
    // "-i" names the image for mtools, and && keeps the first failure's message in *error. Shim
    // goes in as BOOTX64.EFI, the name firmware starts from removable media.
    bool ok = Run({files.mkfsFat, "-n", "TAVOLIN_EFI", platform::PathArgument(image)}, error) &&
              Run({files.mmd, at, image, "::/EFI", "::/EFI/BOOT", "::/EFI/debian"}, error) &&
              Run({files.mcopy, at, image, files.shim, "::/EFI/BOOT/BOOTX64.EFI"}, error) &&
              Run({files.mcopy, at, image, files.grub, "::/EFI/BOOT/grubx64.efi"}, error) &&
              Run({files.mcopy, at, image, config, "::/EFI/debian/grub.cfg"}, error);
    if (ok && !files.shimManager.empty())
        ok = Run({files.mcopy, at, image, files.shimManager, "::/EFI/BOOT/mmx64.efi"}, error);
    return ok;
}

}  // namespace tav::media
