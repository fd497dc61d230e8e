#include "ops/make_media.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "log/logger.h"
#include "media/efi_image.h"
#include "media/initramfs.h"
#include "media/rescue_tree.h"
#include "media/shared_libraries.h"
#include "ops/texts.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tav::ops {

namespace fs = std::filesystem;

namespace {

// Where the programs live in the live system.
constexpr const char* kProgramDir = "/opt/tavolin";
// The EFI system partition's image inside the ISO.
constexpr const char* kEfiImage = "/boot/efi.img";

// The external tools the program runs (the volume tools; mtools for EFI
// system partitions; the SMB and NFS clients for images on network shares;
// udpcast to carry an image to many machines at once), and the Qt pieces
// the window needs.
const std::vector<std::string> kTools = {"mkntfs", "ntfsfix", "ntfsresize", "ntfs-3g", "mkfs.fat", "mcopy", "mmd",
                                         "mdir", "mattrib", "sfdisk", "sgdisk", "partx", "blkid", "losetup",
                                         "mount.cifs", "mount.nfs", "udp-sender", "udp-receiver"};
const std::vector<std::string> kQtPlugins = {"platforms/libqlinuxfb.so", "platforms/libqoffscreen.so",
                                             "imageformats/libqsvg.so", "iconengines/libqsvgicon.so"};
// Kernel modules, loaded in this order at start (with what they need):
// disks (SATA, NVMe, virtio, USB sticks and disks by xhci/ehci; loop
// devices, through which a whole-disk copy reaches each partition), the
// screen, keyboard and mouse (PS/2 and USB), wired and virtio network
// cards, and the SMB and NFS clients with the ciphers SMB asks for.
const std::vector<std::string> kModules = {
    "ahci", "ata_piix", "ata_generic", "sd_mod", "sr_mod", "nvme", "virtio_pci", "virtio_blk", "virtio_scsi",
    "xhci_pci", "xhci_hcd", "ehci_pci", "ehci_hcd", "ohci_pci", "uhci_hcd", "usb_storage", "uas", "fuse", "loop",
    "bochs", "virtio_gpu", "evdev", "psmouse", "usbhid", "hid_generic", "atkbd",
    "virtio_net", "e1000", "e1000e", "r8169",
    "ctr", "cbc", "ccm", "ghash_generic", "gcm", "cmac", "ecb", "md4", "des_generic", "sha512_generic",
    "aesni_intel", "nls_utf8", "cifs",
    "nfs", "nfsv3", "nfsv4"};
constexpr const char* kQtPluginDir = "/usr/lib/x86_64-linux-gnu/qt6/plugins";
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Chinese in 4 MB, when it is installed (fonts-droid-fallback).
constexpr const char* kChineseFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

struct Build {
    const MediaRequest& request;
    MediaProgress& progress;
    media::MediaKit kit;
    std::string output, work, root, iso, programDir;
    std::vector<std::string> installed;  // files put into the tree whose libraries go along
    std::string error;
    std::unique_ptr<platform::OutputFile> out;  // the ISO, written beside its place
};

// The package that installs one of Tavolin's programs.
std::string PackageOf(const std::string& program) { return program == "tavolin-gui" ? "tavolin-gui" : "tavolin"; }

bool Fail(Build& b, const std::string& what) {
    b.error = what;
    return false;
}

// Tavolin's own programs, as found from `programDir`: the two faces beside
// each other, the helper beside them or in the installed helpers' folder.
// tavolin-fve reads BitLocker volumes for the other two (it links
// libdislocker, which goes along with its other libraries).
constexpr const char* kPrograms[] = {"tavolin", "tavolin-gui", "tavolin-fve"};

std::string ProgramPath(const std::string& programDir, const std::string& name) {
    return name == "tavolin-fve" ? platform::HelperPath(programDir, name) : programDir + "/" + name;
}

bool Programs(Build& b) {
    // On the media all three lie together.
    for (const char* name : kPrograms) {
        const std::string from = ProgramPath(b.programDir, name);
        const std::string to = std::string(kProgramDir) + "/" + name;
        if (!fs::exists(from))
            return Fail(b, from + " is not there (it comes with the package " + PackageOf(name) + ")");
        if (!media::CopyIntoTree(b.root, from, &b.error, to)) return false;
        b.installed.push_back(from);
    }
    // The marker that tells the program it runs from its boot media.
    std::ofstream(b.root + kProgramDir + "/pe_tmp.txt").close();
    if (!fs::exists(b.root + kProgramDir + "/pe_tmp.txt")) return Fail(b, "cannot write the boot-media marker");
    return true;
}

bool Tools(Build& b) {
    for (const std::string& tool : kTools) {
        const std::string path = media::FindTool(tool, b.request.places.toolPath);
        if (path.empty()) return Fail(b, "the tool " + tool + " is not installed");
        if (!media::CopyIntoTree(b.root, path, &b.error, "/usr/sbin/" + tool)) return false;
        b.installed.push_back(path);
    }
    std::error_code ec;
    fs::create_symlink("mount.nfs", b.root + "/usr/sbin/mount.nfs4", ec);
    // The NFS client's transports (libtirpc reads them).
    if (fs::exists("/etc/netconfig") && !media::CopyIntoTree(b.root, "/etc/netconfig", &b.error)) return false;
    return media::WriteDhcpScript(b.root, &b.error);
}

bool QtAndFonts(Build& b) {
    for (const std::string& plugin : kQtPlugins) {
        const std::string path = std::string(kQtPluginDir) + "/" + plugin;
        if (!fs::exists(path)) continue;  // the SVG pieces are welcome, not required
        if (!media::CopyIntoTree(b.root, path, &b.error)) return false;
        b.installed.push_back(path);
    }
    if (!fs::exists(std::string(kQtPluginDir) + "/platforms/libqlinuxfb.so"))
        return Fail(b, "Qt's linuxfb platform is not installed (qt6-qpa-plugins)");
    if (!fs::exists(kFont)) return Fail(b, "the DejaVu font is not installed (fonts-dejavu-core)");
    if (!media::CopyIntoTree(b.root, kFont, &b.error, "/usr/share/fonts/DejaVuSans.ttf")) return false;
    if (fs::exists(kChineseFont) &&
        !media::CopyIntoTree(b.root, kChineseFont, &b.error, "/usr/share/fonts/DroidSansFallbackFull.ttf"))
        return false;
    if (fs::exists("/etc/fonts") && !media::CopyFolderIntoTree(b.root, "/etc/fonts", &b.error)) return false;
    return true;
}

bool Libraries(Build& b) {
    std::vector<std::string> libraries;
    if (!media::SharedLibrariesOf(b.installed, &libraries, &b.error)) return false;
    for (const std::string& library : libraries)
        if (!media::CopyIntoTree(b.root, library, &b.error)) return false;
    return true;
}

// The boot menu, read by grub in both ways of starting: from BIOS (grub
// from grub-mkrescue) and from UEFI (Debian's signed grub, which finds the
// media by a file only this build's media holds). Both start the signed
// kernel; nothing unsigned runs under Secure Boot (grub refuses it there).
bool IsoTree(Build& b) {
    std::error_code ec;
    fs::create_directories(b.iso + "/boot/grub", ec);
    fs::create_directories(b.iso + "/.disk", ec);
    if (ec) return Fail(b, "cannot make " + b.iso + ": " + ec.message());
    if (!media::CopyIntoTree(b.iso, b.kit.kernel, &b.error, "/boot/vmlinuz")) return false;
    std::random_device random;
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", random(), random());
    const std::string marker = std::string("/.disk/tavolin-rescue-") + id;
    std::ofstream(b.iso + marker) << "Tavolin rescue media\n";
    const std::string menu = "/boot/grub/grub.cfg";
    // The kernel line names the media (tavolin.media=ID): the system it
    // starts finds its own stick by the marker and never offers it as a
    // destination.
    std::string text = R"cfg(set timeout=3
set default=0
insmod all_video
set gfxpayload=keep
menuentry "Tavolin" {
    linux /boot/vmlinuz console=tty0 console=ttyS0 quiet tavolin.media=@ID@
    initrd /boot/initrd.img
}
menuentry "Tavolin (text console)" {
    linux /boot/vmlinuz console=tty0 console=ttyS0 nomodeset tavolin.media=@ID@
    initrd /boot/initrd.img
}
)cfg";
    for (std::size_t at; (at = text.find("@ID@")) != std::string::npos;) text.replace(at, 4, id);
    std::ofstream(b.iso + menu) << text;
    const media::EfiBootFiles efi{b.kit.shim, b.kit.shimManager, b.kit.signedGrub, b.kit.mkfsFat, b.kit.mmd,
                                  b.kit.mcopy};
    return media::WriteEfiImage(efi, b.iso + kEfiImage, b.iso, marker, menu, &b.error);
}

// grub-mkrescue makes the BIOS part (its own grub) and the hybrid MBR;
// the commands after "--" add the EFI image as the UEFI El Torito entry
// and as a GPT partition, so the ISO written to a stick boots by UEFI too.
bool Iso(Build& b) {
    const std::string made = b.work + "/tavolin-rescue.iso";
    const platform::ProcessOutcome r = platform::RunProcess(
        {b.kit.grubMkrescue, "--xorriso=" + b.kit.xorriso, "-d", b.kit.grubBios, "-o", made,
         platform::PathArgument(b.iso), "--", "-volid", "TAVOLIN_RESCUE", "-boot_image", "any", "next", "-boot_image",
         "any", std::string("efi_path=") + kEfiImage, "-boot_image", "any", "efi_boot_part=--efi-boot-image"});
    if (!r.started || r.exitCode != 0 || !fs::exists(made))
        return Fail(b, "grub-mkrescue failed: " + r.output.substr(0, 2000));
    return true;
}

// The finished ISO is copied into the file made beside its place at the
// start, and put there in one step.
bool PutInPlace(Build& b) {
    const std::string made = b.work + "/tavolin-rescue.iso";
    platform::Handle from = platform::OpenFileForReading(made);
    std::uint64_t size = 0;
    bool copied = from != platform::kInvalidHandle && platform::FileSize(from, &size);
    std::vector<char> buffer(1u << 20);
    for (std::uint64_t at = 0; copied && at < size;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        copied = platform::ReadFileAt(from, buffer.data(), n, at) &&
                 platform::WriteFileAt(b.out->handle(), buffer.data(), n, at);
        at += n;
    }
    if (from != platform::kInvalidHandle) platform::CloseFile(from);
    if (!copied) return Fail(b, "cannot write beside " + b.output);
    if (const platform::OutputFault fault = b.out->Place(); fault != platform::OutputFault::kNone)
        return Fail(b, "cannot put the media in place: " + texts::OutputRefused(b.output, fault));
    return true;
}

}  // namespace

std::string DefaultMediaPath() {
    const std::string data = platform::DataDirectory();
    return (data.empty() ? std::string("/root/.local/share/tavolin") : data) + "/media/tavolin-rescue.iso";
}

std::vector<MediaPart> MediaParts(const MediaRequest& request, std::vector<std::string>* missing) {
    const media::MediaKit kit = media::FindMediaKit(request.places);
    *missing = kit.missingPackages;
    std::vector<MediaPart> parts = {{"kernel", kit.kernel},
                                    {"kernel modules", kit.modulesDir},
                                    {"busybox", kit.busybox},
                                    {"grub-mkrescue", kit.grubMkrescue},
                                    {"grub for BIOS", kit.grubBios},
                                    {"shim (signed)", kit.shim},
                                    {"grub for UEFI (signed)", kit.signedGrub},
                                    {"xorriso", kit.xorriso},
                                    {"mkfs.fat", kit.mkfsFat},
                                    {"mmd", kit.mmd},
                                    {"mcopy", kit.mcopy}};
    const std::string programDir = request.programDir.empty() ? platform::ExecutableDir() : request.programDir;
    for (const char* name : kPrograms) {
        const std::string path = ProgramPath(programDir, name);
        std::error_code ec;
        const bool found = fs::is_regular_file(path, ec);
        parts.push_back({name, found ? path : std::string()});
        if (!found && std::find(missing->begin(), missing->end(), PackageOf(name)) == missing->end())
            missing->push_back(PackageOf(name));
    }
    return parts;
}

std::string MissingPackagesText(const media::MediaKit& kit) {
    std::string text;
    for (const std::string& p : kit.missingPackages) text += (text.empty() ? "" : " ") + p;
    return text;
}

int MakeRescueMedia(const MediaRequest& request, MediaProgress& progress) {
    Build b{request, progress, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    auto report = [&progress](int code) {
        progress.Code(code);
        return code;
    };
    report(0);
    b.kit = media::FindMediaKit(request.places);
    if (!b.kit.Complete()) {
        progress.Text(MissingPackagesText(b.kit));
        Log().Less("rescue media: missing %s", MissingPackagesText(b.kit).c_str());
        return report(kMediaNoKit);
    }
    report(2);

    b.output = request.output.empty() ? DefaultMediaPath() : fs::absolute(request.output).string();
    b.programDir = request.programDir.empty() ? platform::ExecutableDir() : request.programDir;
    {
        std::error_code ec;
        fs::create_directories(fs::path(b.output).parent_path(), ec);
        platform::OutputFault fault = platform::OutputFault::kNone;
        b.out = platform::OutputFile::Open(b.output, request.overwrite, &fault);
        if (!b.out) {
            progress.Text(texts::OutputRefused(b.output, fault));
            return report(kMediaBadPath);
        }
        // A work folder of this build's own, new, beside the ISO: only it is
        // ever removed.
        const std::string base = request.workFolder.empty() ? fs::path(b.output).parent_path().string() + "/TvTmp"
                                                            : request.workFolder;
        fs::create_directories(fs::path(base).parent_path(), ec);
        for (int n = 0; !ec && n < 100 && b.work.empty(); ++n) {
            const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
            if (fs::create_directory(candidate, ec)) b.work = candidate;
        }
        if (b.work.empty()) {
            progress.Text("cannot make a work folder beside " + b.output + (ec ? ": " + ec.message() : std::string()));
            return report(kMediaBadPath);
        }
    }
    b.root = b.work + "/root";
    b.iso = b.work + "/iso";
    report(4);

    struct BuildStep {
        const char* what;
        int codeAfter;
        std::function<bool(Build&)> run;
    };
    const std::vector<BuildStep> steps = {
        {"busybox", 6, [](Build& x) { return media::AddBusybox(x.root, x.kit.busybox, &x.error); }},
        {"programs", 16, Programs},
        {"tools", 26, Tools},
        {"Qt and fonts", 46, QtAndFonts},
        {"libraries", 56, Libraries},
        {"init", 58, [](Build& x) { return media::WriteInit(x.root, kProgramDir, &x.error); }},
        {"kernel modules", 65, [](Build& x) { return media::AddKernelModules(x.root, x.kit.modulesDir, kModules, &x.error); }},
        {"initramfs", 70,
         [](Build& x) {
             std::error_code ec;
             fs::create_directories(x.iso + "/boot", ec);
             return media::WriteInitramfs(x.root, x.iso + "/boot/initrd.img", &x.error);
         }},
        {"boot menu", 78, IsoTree},
        {"ISO", 80, Iso},
        {"output", 90, PutInPlace},
    };
    bool ok = true;
    for (const BuildStep& step : steps) {
        if (progress.StopWanted()) {
            b.error = "stopped";
            ok = false;
            break;
        }
        progress.Text(step.what);
        if (!step.run(b)) {
            ok = false;
            break;
        }
        report(step.codeAfter);
    }
    std::error_code ec;
    fs::remove_all(b.work, ec);  // on every way out
    if (!ok) {
        Log().Less("rescue media: %s", b.error.c_str());
        progress.Text(b.error);
        return report(kMediaStepFailed);
    }
    Log().Less("rescue media: %s", b.output.c_str());
    progress.Text(b.output);
    return report(kMediaDone);
}

}  // namespace tav::ops
