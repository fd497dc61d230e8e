// tavolin: the command line.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/logger.h"
#include "ops/backup_operation.h"
#include "ops/boot_repair.h"
#include "ops/browse_image.h"
#include "ops/copy_operation.h"
#include "ops/image_probe.h"
#include "ops/make_media.h"
#include "ops/network_share.h"
#include "ops/progress.h"
#include "ops/restore_operation.h"
#include "ops/source_unlock.h"
#include "ops/volume_info.h"
#include "ops/volume_listing.h"
#include "ops/volume_scan.h"
#include "app/command_line.h"
#include "app/disk_command.h"
#include "app/version.h"
#include "platform/clock.h"
#include "platform/compression.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using namespace tav::app;

// The first of three texts. Help prints kUsage, then kDiskUsage, then kUsageEnd, joined in that
// order.
constexpr const char* kUsage =
    "Usage: tavolin COMMAND [OPTIONS] ARGS\n"
    "\n"
    "Tavolin copies, backs up and restores NTFS partitions below the file system.\n"
    "Only the clusters that hold file data are carried, and a copy or restore\n"
    "relocates them into the destination's free space, so the destination may be\n"
    "smaller than the source as long as its data and file table fit.\n"
    "\n"
    "Commands:\n"
    "  copy [--no-format] [--no-check] [--force] [--no-boot-fix]\n"
    "       [--boot-template DIR] [--make-esp] [--raw] [KEY] SOURCE DEST\n"
    "                  Copy the NTFS volume SOURCE onto DEST, replacing everything\n"
    "                  DEST holds. DEST is first formatted as NTFS with SOURCE's\n"
    "                  cluster size; with --no-format it is taken as it stands (it\n"
    "                  must already be NTFS with the same cluster size), and its\n"
    "                  content is replaced all the same. Afterwards DEST is checked\n"
    "                  with ntfsfix unless --no-check is given. A SOURCE marked\n"
    "                  for a check (its dirty flag set) or whose $MFTMirr\n"
    "                  disagrees with $MFT, or that Windows left hibernated (Fast\n"
    "                  Startup: end it by starting Windows and choosing Restart,\n"
    "                  by `shutdown /s /t 0`, or by turning Fast Startup off),\n"
    "                  is refused unless --force is given, which copies it as is;\n"
    "                  DEST is marked dirty until the copy is complete.\n"
    "                  --raw copies every sector of SOURCE, whatever it holds,\n"
    "                  unparsed, onto a DEST at least as large, without\n"
    "                  formatting or checking it.\n"
    "  backup [--overwrite] [--force] [--compress LEVEL | --no-compress]\n"
    "         [--split SIZE] [--raw] [KEY] SOURCE IMAGE\n"
    "                  Back SOURCE up into the image file IMAGE (.tvb). An existing\n"
    "                  IMAGE is only replaced with --overwrite, and only once the\n"
    "                  new image is complete. --force as for copy. The image is\n"
    "                  stored in checksummed blocks, compressed with zstd at level\n"
    "                  LEVEL (1 to 22; 1 unless told) or, with --no-compress, plain.\n"
    "                  IMAGE - writes the image to standard output (a pipe;\n"
    "                  a file or device there is judged as IMAGE would be);\n"
    "                  progress and messages go to standard error.\n"
    "                  --split SIZE writes the image in parts of SIZE bytes (a\n"
    "                  number with K, M or G, at least 1M): IMAGE, IMAGE.2,\n"
    "                  IMAGE.3 ..., which restore and probe find beside\n"
    "                  IMAGE. An image written onto FAT is split at 4G - 1 bytes\n"
    "                  without being told. A stream (IMAGE -) is never split.\n"
    "                  --raw stores every sector of SOURCE, whatever it holds (an\n"
    "                  encrypted or unknown volume), unparsed; restore writes such\n"
    "                  an image back byte for byte onto a DEST at least as large,\n"
    "                  without formatting, checking or repairing it.\n"
    "  restore [--no-format] [--no-check] [--no-boot-fix] [--boot-template DIR]\n"
    "          [--make-esp] IMAGE DEST\n"
    "                  Restore IMAGE onto DEST, replacing everything DEST holds;\n"
    "                  DEST is formatted with the image's cluster size first\n"
    "                  unless --no-format is given.\n"
    "                  IMAGE - reads the image from standard input, checking\n"
    "                  each block as it arrives; a stream that ends short or\n"
    "                  damaged fails the restore and leaves DEST marked dirty\n"
    "                  (a raw image: its first 64 KiB cleared, so it shows no\n"
    "                  volume). DEST may not share storage with a file or\n"
    "                  device behind standard input.\n"
    "  bootfix [--boot-template DIR] [--source SOURCE] DEST\n"
    "                  The boot repair alone, on a DEST that holds a copied Windows.\n"
    "  probe IMAGE     Check IMAGE from end to end against its checksum file\n"
    "                  (IMAGE.xxh128, written by backup) and print its header.\n"
    "  mount [--all-users] IMAGE DIR\n"
    "                  Show the volume kept in IMAGE read-only at the empty folder\n"
    "                  DIR, to browse it and take single files out of it. Its files\n"
    "                  are yours alone (the user who ran sudo or pkexec, else\n"
    "                  root) unless --all-users lets every user of the machine read\n"
    "                  them. DIR must not lie in a folder another user can change.\n"
    "  umount DIR      Take away an image shown at DIR by mount.\n"
    "  list [--json]   List the machine's volumes: disk, drive letter, device,\n"
    "                  partition, start sector, size, free space, file system,\n"
    "                  label, partition style, placement and marks. --json prints\n"
    "                  one object per volume instead.\n"
    "  info [KEY] DEVICE\n"
    "                  Show the NTFS geometry of DEVICE.\n"
    "  scan [KEY] DEVICE\n"
    "                  Walk DEVICE's master file table and read every cluster a\n"
    "                  copy would carry; report what was found. Exits 1 when\n"
    "                  DEVICE is marked for a check, its $MFTMirr disagrees or\n"
    "                  Windows left it hibernated (Fast Startup).\n"
    "  share mount [--user NAME [--password -]] ADDRESS\n"
    "                  Mount a network share for images: //HOST/SHARE (SMB) or\n"
    "                  HOST:/PATH (NFS), under a new folder of its own, which is\n"
    "                  printed. With --user the SMB share is mounted as NAME, and\n"
    "                  \"--password -\" asks for the password without showing it\n"
    "                  (or reads the first line of standard input); without\n"
    "                  --user, as a guest. The password is never put on a command\n"
    "                  line, into a file or into the log.\n"
    "  share umount DIR\n"
    "                  Unmount a share mounted with \"share mount\".\n"
    "  make-media [--check] [--overwrite] [--output ISO]\n"
    "                  Build a rescue ISO that starts Tavolin by itself (BIOS,\n"
    "                  UEFI, and UEFI with Secure Boot through Debian's signed\n"
    "                  shim, grub and kernel), from this machine's packages, into\n"
    "                  ISO (default $XDG_DATA_HOME/tavolin/media/tavolin-rescue.iso).\n"
    "                  An existing ISO is only replaced with --overwrite, and only\n"
    "                  once the new one is complete. Needs the packages\n"
    "                  linux-image-amd64 busybox-static grub-pc-bin shim-signed\n"
    "                  grub-efi-amd64-signed xorriso mtools dosfstools.\n"
    "                  --check builds nothing: it shows where each part the media\n"
    "                  is made from was found (the kernel, the boot loaders, the\n"
    "                  tools, Tavolin's own programs) and names the packages that\n"
    "                  are missing.\n"
    ;
// After the disk commands.
constexpr const char* kUsageEnd =
    "  --help, -h      Show this text.\n"
    "  --version, -V   Show the program's version.\n"
    "\n"
    "BitLocker: a SOURCE or DEVICE encrypted with BitLocker is read in clear once\n"
    "unlocked by one KEY: --password PASSWORD, --recovery-password DIGITS (the\n"
    "48-digit recovery password; for both, \"-\" reads it from the terminal without\n"
    "echo, which keeps it off the process list) or --key-file FILE (a .BEK startup\n"
    "or recovery key). A volume whose protection is suspended needs no key. The\n"
    "copy or image is NOT encrypted. A wrong key is refused before anything is\n"
    "written.\n"
    "\n"
    "SOURCE, DEST and DEVICE are block devices such as /dev/sdb1 or regular files\n"
    "holding an NTFS volume; raw devices need root. Volumes must not be mounted,\n"
    "and DEST may not share storage with SOURCE or IMAGE under any name (a loop\n"
    "device of the same file, the disk that holds a partition). \"--\" ends the\n"
    "options.\n"
    "IMAGE, its checksum file and ISO are written beside their places and renamed\n"
    "into them when complete: a new name, or with --overwrite an existing regular\n"
    "file; a symbolic link, folder, device or FIFO there is refused, never\n"
    "replaced nor followed, and so is an immutable file.\n"
    "While a transfer runs, a progress line goes to stderr when it is a terminal.\n"
    "Ctrl-C or SIGTERM stops any command, the tools it runs included (a stopped\n"
    "backup leaves no new file).\n"
    "\n"
    "After a copy or restore onto a partition of a disk, when DEST holds\n"
    "Windows/System32, the boot repair follows (unless --no-boot-fix): the\n"
    "copy's drive letters are pointed at DEST (its SYSTEM hive's MountedDevices),\n"
    "the boot set of a template (--boot-template DIR, else BCDFile beside the\n"
    "program or in ~/.local/share/tavolin, else the one the source disk starts\n"
    "from, moved over to DEST) goes onto the disk's system partition\n"
    "(MBR: DEST when primary, else the first primary; GPT: its FAT partition)\n"
    "with its stores pointing at DEST, and on MBR that partition becomes active\n"
    "and an empty MBR code area gets boot code. Each step prints its outcome.\n"
    "A Windows copy onto a GPT disk without an EFI system partition is refused\n"
    "before anything is written, unless --make-esp splits a 100 MiB FAT32 one\n"
    "off the end of DEST first.\n"
    "\n"
    "Exit status: 0 when the transfer and every step after it succeeded, 1 when\n"
    "one failed or was stopped (the reason goes to stderr), 2 for a usage error.\n"
    "\n"
    "The log file OrbelaneCB.log lies in /var/log/tavolin for root, else in\n"
    "$XDG_STATE_HOME/tavolin. Its level is read from config.ini in\n"
    "$XDG_CONFIG_HOME/tavolin (or beside the program): [LOG] LEVEL=0, 1 or 2.\n";

// Copy accepts the key flags and --raw. The braces fill CopyRequest's leading fields in
// declaration order, so a change to either side changes what each value means. Each "no-" flag is
// negated into a positive switch.
int CmdCopy(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--no-format", "--no-check", "--force", "--no-boot-fix", "--boot-template", "--make-esp",
                             "--password", "--recovery-password", "--key-file", "--raw"},
                      &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("copy needs SOURCE and DEST");
    tav::ops::CopyRequest request{o.positional[0], o.positional[1], !o.noFormat, !o.noCheck, o.force, !o.noBootFix,
                                  o.bootTemplate, o.makeEsp};
    request.key = o.key;
    request.raw = o.raw;
    // The Options copy of the key is wiped at once. The request's copy is wiped only after
    // MakeCopy has taken the request.
    tav::platform::WipeSecret(o.key.secret);
    auto op = tav::ops::MakeCopy(request);
    tav::platform::WipeSecret(request.key.secret);
    return RunOperation(*op);
}

// Backup takes its own flag list; --compress stays -1 when neither --compress nor --no-compress
// was given, and a split of 0 means none was asked for.
int CmdBackup(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--overwrite", "--force", "--password", "--recovery-password", "--key-file", "--compress",
                             "--no-compress", "--split", "--raw"},
                      &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("backup needs SOURCE and IMAGE");
    tav::ops::BackupRequest request{o.positional[0], o.positional[1], o.overwrite, o.force};
    request.key = o.key;
    request.compressLevel = o.compress;
    request.splitBytes = o.split;
    request.raw = o.raw;
    // The key is wiped in the same order as for copy: the Options copy first, the request's after
    // MakeBackup.
    tav::platform::WipeSecret(o.key.secret);
    auto op = tav::ops::MakeBackup(request);
    tav::platform::WipeSecret(request.key.secret);
    return RunOperation(*op);
}

// Restore takes no key flags, so a key given here is an unknown option.
int CmdRestore(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--no-format", "--no-check", "--no-boot-fix", "--boot-template", "--make-esp"}, &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("restore needs IMAGE and DEST");
    auto op = tav::ops::MakeRestore(
        {o.positional[0], o.positional[1], !o.noFormat, !o.noCheck, !o.noBootFix, o.bootTemplate, o.makeEsp});
    return RunOperation(*op);
}

// Needs exactly one DEST. The fourth field is true exactly when no --source was given, and the
// fifth is a null pointer.
int CmdBootFix(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--boot-template", "--source"}, &o, &error)) return Usage(error);
    if (o.positional.size() != 1) return Usage("bootfix needs DEST");
    auto op = tav::ops::MakeBootFix({o.positional[0], o.source, o.bootTemplate, o.source.empty(), nullptr});
    return RunOperation(*op);
}

// The rescue media's build, one line a step on a terminal.
class MediaLine : public tav::ops::MediaProgress {
public:
    void Code(int code) override {
        if (code <= 100) std::fprintf(stderr, "tavolin: making the rescue media: %d%%%s\n", code, step_.c_str());
        last_ = code;
    }
    void Text(const std::string& text) override {
        // For example, after code 40 the text "kernel" makes the next line end in " (kernel)".
        // Once the last code is 100 or more, or the text is empty, no suffix is shown.
        step_ = last_ < 100 && !text.empty() ? " (" + text + ")" : "";
        text_ = text;
    }
    // Reports an interrupt as a stop request, as ConsoleObserver does.
    bool StopWanted() override { return tav::platform::InterruptRequested(); }
    const std::string& text() const { return text_; }

private:
    int last_ = 0;
    std::string step_, text_;
};

// make-media --check: each part and where it was found; 0 when all are.
int CheckMedia(const tav::ops::MediaRequest& request) {
    std::vector<std::string> missing;
    const std::vector<tav::ops::MediaPart> parts = tav::ops::MediaParts(request, &missing);
    std::printf("The rescue media would be made from:\n");
    for (const tav::ops::MediaPart& part : parts)
        std::printf("  %-24s %s\n", part.what.c_str(), part.path.empty() ? "(missing)" : part.path.c_str());
    const std::string output =
        request.output.empty() ? tav::ops::DefaultMediaPath() : std::filesystem::absolute(request.output).string();
    std::printf("  %-24s %s\n", "into", output.c_str());
    if (missing.empty()) return 0;
    std::string packages;
    // Each package is prefixed with a space, which the format string's "install%s" needs.
    for (const std::string& p : missing) packages += " " + p;
    std::fprintf(stderr, "tavolin: the rescue media needs packages that are not installed; install them with\n"
                         "  apt-get install%s\n",
                 packages.c_str());
    return 1;
}

int CmdMakeMedia(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--output", "--overwrite", "--check"}, &o, &error)) return Usage(error);
    // Any positional is refused; the ISO path comes only through --output.
    if (!o.positional.empty()) return Usage("make-media takes only --check, --overwrite and --output ISO");
    tav::ops::MediaRequest request;
    request.output = o.output;
    request.overwrite = o.overwrite;
    // --check returns before anything is built, so --overwrite has no effect with it.
    if (o.checkOnly) return CheckMedia(request);
    MediaLine line;
    // The outcome picks the message. When done, the last text goes to stdout. When kit is missing,
    // the text is used as the package list. Any other failure prints the text as the reason, and
    // every failure exits 1.
    switch (tav::ops::MakeRescueMedia(request, line)) {
        case tav::ops::kMediaDone:
            std::printf("%s\n", line.text().c_str());
            return 0;
        case tav::ops::kMediaNoKit:
            std::fprintf(stderr, "tavolin: the rescue media needs packages that are not installed; install them with\n"
                                 "  apt-get install %s\n",
                         line.text().c_str());
            return 1;
        case tav::ops::kMediaBadPath:
            std::fprintf(stderr, "tavolin: %s\n", line.text().c_str());
            return 1;
        default:
            std::fprintf(stderr, "tavolin: the rescue media was not made: %s\n", line.text().c_str());
            return 1;
    }
}

// A disk image path and a volume image path take separate probes and reports. Probe failure gives
// Fail (1). Otherwise the exit code comes from Sound(), 0 or 1. The interrupt check is passed in,
// so Ctrl-C can cut a long check short.
int CmdProbe(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("probe needs exactly one IMAGE");
    std::string error;
    if (tav::ops::IsDiskImagePath(args[0])) {
        tav::ops::DiskImageProbe d;
        if (!tav::ops::ProbeDiskImage(args[0], tav::platform::InterruptRequested, &d, &error)) return Fail(error);
        std::printf("image:                %s\n", args[0].c_str());
        std::printf("kind:                 a whole disk (%s, %llu bytes, %d partitions, %d kept as sections)\n",
                    d.gpt ? "GPT" : "MBR", static_cast<unsigned long long>(d.diskBytes), d.partitions, d.sections);
        std::printf("file size:            %llu\n", static_cast<unsigned long long>(d.imageBytes));
        // The joined temporary string lives until printf returns. Its c_str must not be kept past
        // this statement.
        std::printf("well formed:          %s\n", d.wellFormed ? "yes" : ("no: " + d.problem).c_str());
        if (d.wellFormed) std::printf("\n%s\n", d.table.c_str());
        if (!d.damage.empty()) std::printf("damaged:              %s\n", d.damage.c_str());
        // Checked in order: not well formed, then not proven, then whether the checksum file
        // matches. Only a proven image reaches the last two.
        const char* verdict = !d.wellFormed ? "no"
                              : !d.proven  ? "NO: a part of it is damaged or was changed"
                              : d.checksum == tav::ops::ImageChecksum::kMatches
                                  ? "yes: every block and end record's hash match, and so does its checksum file"
                                  : "yes: every block and end record's hash match (it has no checksum file)";
        std::printf("complete and intact:  %s\n", verdict);
        // Shown only when the image is well formed.
        if (d.wellFormed) std::printf("a partition restores alone as %s:N, and is browsed the same way\n", args[0].c_str());
        return d.Sound() ? 0 : 1;
    }
    tav::ops::ImageProbe s;
    if (!tav::ops::ProbeImage(args[0], tav::platform::InterruptRequested, &s, &error)) return Fail(error);
    std::printf("image:                %s\n", args[0].c_str());
    // A raw image has no parsed header, so its size in data bytes stands in the kind line instead.
    if (s.raw) {
        std::printf("kind:                 raw: every sector of a volume, its content not read (%llu bytes)\n",
                    static_cast<unsigned long long>(s.dataBytes));
    } else {
        // A zero letter prints as '?'.
        std::printf("source drive letter:  %c\n", s.header.sourceLetter ? s.header.sourceLetter : '?');
        std::printf("system flag:          %u\n", s.header.systemFlag);
        std::printf("bytes per cluster:    %u\n", s.header.bytesPerCluster);
    }
    // Only version 1 is called uncompressed; every other version is shown as checksummed blocks.
    std::printf("format version:       %d%s\n", s.version, s.version == 1 ? " (uncompressed)" : " (blocks, checksummed)");
    std::printf("file size:            %llu\n", static_cast<unsigned long long>(s.imageBytes));
    // Clear size and block count are printed only for version 2.
    if (s.version == 2) {
        std::printf("clear size:           %llu\n", static_cast<unsigned long long>(s.fileBytes));
        std::printf("blocks:               %llu\n", static_cast<unsigned long long>(s.blocks));
    }
    std::printf("runs:                 %llu\n", static_cast<unsigned long long>(s.runs));
    std::printf("data bytes:           %llu\n", static_cast<unsigned long long>(s.dataBytes));
    std::printf("file records:         %llu\n", static_cast<unsigned long long>(s.recordCount));
    std::printf("well formed:          %s\n", s.wellFormed ? "yes" : ("no: " + s.problem).c_str());
    // Stays empty if checksum holds none of the four cases below.
    const char* verdict = "";
    switch (s.checksum) {
        case tav::ops::ImageChecksum::kMatches:
            // A matching version 2 image can still lack a checksum file, and checksumFileMatches
            // tells the two apart. Version 1 matches only through its checksum file.
            if (s.version == 2)
                verdict = s.checksumFileMatches
                              ? "yes: every block and its end record's hash match, and so does its checksum file"
                              : "yes: every block and its end record's hash match (it has no checksum file)";
            else
                verdict = "yes: its checksum file matches every byte";
            break;
        case tav::ops::ImageChecksum::kNone: verdict = "cannot be proven: it has no checksum file"; break;
        case tav::ops::ImageChecksum::kMismatch:
            // No damage text means only the checksum file disagreed. Proven blocks mean the end
            // record's hash failed. Otherwise a block itself is damaged.
            verdict = s.damage.empty()  ? "NO: it does not match its checksum file (cut short or changed)"
                      : s.blocksProven ? "NO: it does not match its end record's hash (changed, or put together)"
                                       : "NO: a block is damaged";
            break;
        case tav::ops::ImageChecksum::kUnreadable: verdict = s.wellFormed ? "no: it cannot be read to its end" : "no"; break;
    }
    if (!s.damage.empty()) std::printf("damaged:              %s\n", s.damage.c_str());
    std::printf("complete and intact:  %s\n", verdict);
    return s.Sound() ? 0 : 1;
}

// Divides by 1024 until the value is below 1024 or the unit reaches TiB. 1536 gives "1.5 KiB",
// 1023 gives "1023 B", and 2^52 stays "4096.0 TiB". Bytes print without a decimal and the larger
// units with one.
std::string HumanBytes(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    // A 32-byte buffer holds the widest result, since a double below 2^64 shown in TiB has at most
    // seven integer digits.
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

// Any argument but --json is a usage error (2). A user who is not root gets Fail (1) before any
// volume is read. --json prints an array of objects indented by 2, even when empty.
int CmdList(const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else return Usage("list takes only --json");
    }
    if (!tav::platform::IsRootUser())
        return Fail("list needs root: the disks and partitions can only be read by root (run it with sudo)");
    const std::vector<tav::ops::VolumeEntry> volumes = tav::ops::ListVolumes();
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const tav::ops::VolumeEntry& v : volumes) {
            out.push_back({{"volumeName", v.volumeName},
                           {"label", v.label},
                           {"serialNumber", v.serialNumber},
                           {"maxComponentLength", v.maxComponentLength},
                           {"fileSystemFlags", v.fileSystemFlags},
                           {"fileSystemName", v.fileSystemName},
                           {"rootPath", v.rootPath},
                           {"freeBytesAvailable", v.freeBytesAvailable},
                           {"totalBytes", v.totalBytes},
                           {"totalFreeBytes", v.totalFreeBytes},
                           {"diskNumber", v.diskNumber},
                           {"deviceType", v.deviceType},
                           {"partitionNumber", v.partitionNumber},
                           {"startSector", v.startSector},
                           {"bytesPerCluster", v.bytesPerCluster},
                           {"partitionStyle", v.partitionStyle},
                           {"partitionStyleName", tav::PartitionStyleName(v.partitionStyle)},
                           {"mbrKind", v.mbrKind},
                           {"gptFatMark", v.gptFatMark},
                           {"systemMark", v.systemMark},
                           {"bitLocker", tav::BitLockerLockName(v.bitLocker)},
                           {"hibernated", v.hibernated},
                           {"devicePath", v.devicePath}});
        }
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    if (volumes.empty()) {
        std::printf("No fixed-disk volumes found.\n");
        return 0;
    }
    std::printf("%-4s %-3s %-18s %4s %12s %10s %10s %-9s %-16s %-5s %-9s %s\n", "Disk", "Ltr", "Device", "Part",
                "Start", "Size", "Free", "FS", "Label", "Style", "Placement", "Marks");
    for (const tav::ops::VolumeEntry& v : volumes) {
        // mbrKind 1 and 2 name the placement; any other value shows "-".
        std::string placement = "-";
        if (v.mbrKind == 1) placement = "primary";
        else if (v.mbrKind == 2) placement = "logical";
        std::string marks;
        // Each mark is appended with a trailing space; no marks shows "-".
        if (v.gptFatMark == 1) marks += "GPT disk with FAT ";
        if (v.gptFatMark == 2) marks += "GPT disk without FAT ";
        if (v.systemMark == 1) marks += "system ";
        if (v.bitLocker != tav::BitLockerLock::kNotBitLocker) marks += std::string(tav::BitLockerLockName(v.bitLocker)) + " ";
        if (v.hibernated == 1) marks += "hibernated ";
        // The first two characters of rootPath, or "-" when it is empty.
        const std::string letter = v.rootPath.empty() ? "-" : v.rootPath.substr(0, 2);
        std::printf("%-4d %-3s %-18s %4u %12llu %10s %10s %-9s %-16s %-5s %-9s %s\n", v.diskNumber, letter.c_str(),
                    v.devicePath.c_str(), v.partitionNumber, static_cast<unsigned long long>(v.startSector),
                    HumanBytes(v.totalBytes).c_str(), HumanBytes(v.freeBytesAvailable).c_str(),
                    v.fileSystemName.empty() ? "-" : v.fileSystemName.c_str(), v.label.empty() ? "-" : v.label.c_str(),
                    tav::PartitionStyleName(v.partitionStyle), placement.c_str(), marks.empty() ? "-" : marks.c_str());
    }
    return 0;
}

// info and scan: DEVICE and the key that unlocks it when it is BitLocker.
// `held` keeps it unlocked while the command reads it.
bool ReadableDevice(const std::vector<std::string>& args, const char* command, std::string* path,
                    std::unique_ptr<tav::UnlockedSource>* held, int* status) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--password", "--recovery-password", "--key-file"}, &o, &error) ||
        o.positional.size() != 1) {
        *status = Usage(error.empty() ? std::string(command) + " needs exactly one DEVICE" : error);
        return false;
    }
    *path = o.positional[0];
    *held = tav::ops::UnlockSource(*path, o.key, &error);
    tav::platform::WipeSecret(o.key.secret);
    if (!error.empty()) *status = Fail(error);
    else if (*held) std::printf("BitLocker:            unlocked (read in clear)\n");
    return error.empty();
}

int CmdInfo(const std::vector<std::string>& args) {
    std::string path;
    // Declared here so the unlocked source outlives the reads below, until the command returns.
    std::unique_ptr<tav::UnlockedSource> held;
    int status = 0;
    if (!ReadableDevice(args, "info", &path, &held, &status)) return status;
    tav::ops::VolumeInfo g;
    std::string error;
    // Reads the geometry from path as given; while held is set, the unlocked source is what makes
    // it readable in clear.
    if (!tav::ops::ReadVolumeInfo(path, &g, &error)) return Fail(error);
    std::printf("device:               %s\n", path.c_str());
    std::printf("bytes per sector:     %u\n", g.bytesPerSector);
    std::printf("sectors per cluster:  %u\n", g.sectorsPerCluster);
    std::printf("cluster size:         %llu\n", static_cast<unsigned long long>(g.clusterBytes));
    std::printf("file record size:     %u\n", g.fileRecordBytes);
    std::printf("volume sectors:       %llu\n", static_cast<unsigned long long>(g.volumeSectors));
    std::printf("volume bytes:         %llu\n", static_cast<unsigned long long>(g.volumeBytes));
    std::printf("$MFT cluster:         %llu\n", static_cast<unsigned long long>(g.mftCluster));
    std::printf("$MFTMirr cluster:     %llu\n", static_cast<unsigned long long>(g.mirrorCluster));
    std::printf("serial number:        %016llX\n", static_cast<unsigned long long>(g.serialNumber));
    // Three outcomes: not known because the file table could not be read, hibernated, or not.
    std::printf("hibernated:           %s\n", !g.hibernationKnown ? "cannot tell (its file table cannot be read)"
                                              : g.hibernated   ? "yes (Windows Fast Startup)"
                                                               : "no");
    return 0;
}

int CmdScan(const std::vector<std::string>& args) {
    std::string path;
    // As in CmdInfo, held keeps the source unlocked until the scan is done.
    std::unique_ptr<tav::UnlockedSource> held;
    int status = 0;
    if (!ReadableDevice(args, "scan", &path, &held, &status)) return status;
    tav::ops::VolumeScan scan;
    std::string error;
    if (!tav::ops::ScanVolume(path, tav::platform::InterruptRequested, &scan, &error)) return Fail(error);
    std::printf("device:                    %s\n", path.c_str());
    std::printf("file records in $MFT:      %llu\n", static_cast<unsigned long long>(scan.mftRecords));
    std::printf("records with data runs:    %llu\n", static_cast<unsigned long long>(scan.recordsWithRuns));
    // Dividing by 2048 gives MiB for 512-byte sectors, since 2048 × 512 = 1048576.
    std::printf("sectors allocated:         %llu (%.1f MiB)\n", static_cast<unsigned long long>(scan.sectors),
                static_cast<double>(scan.sectors) / 2048.0);
    std::printf("extents:                   %llu (%llu sparse)\n", static_cast<unsigned long long>(scan.extents),
                static_cast<unsigned long long>(scan.sparseExtents));
    std::printf("bytes a copy carries:      %llu (%.1f MiB)\n", static_cast<unsigned long long>(scan.carriedBytes),
                static_cast<double>(scan.carriedBytes) / 1048576.0);
    std::printf("record list loaded in:     %.3f s\n", scan.loadSeconds);
    std::printf("whole scan took:           %.3f s\n", scan.totalSeconds);
    // What would keep a copy or backup from going ahead without --force.
    std::printf("marked for a check:        %s\n", scan.dirty ? "yes (dirty flag set)" : "no");
    // An empty mirror text means agreement; otherwise the text says how they differ.
    std::printf("$MFTMirr agrees:           %s\n", scan.mirror.empty() ? "yes" : scan.mirror.c_str());
    std::printf("hibernated:                %s\n", scan.hibernated ? "yes (Windows Fast Startup; end it before a copy)" : "no");
    // Exits 1 when the scan found a state that refuses a copy without --force, though the scan
    // itself succeeded.
    return scan.Refused() ? 1 : 0;
}

// "umount DIR" must be exactly two arguments. For "mount", the options and one ADDRESS may come in
// any order after it. --user and --password each need a following value, checked before it is
// taken.
int CmdShare(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "umount") {
        std::string error;
        if (!tav::ops::UnmountShare(args[1], &error)) return Fail(error);
        return 0;
    }
    if (args.empty() || args[0] != "mount") return Usage("share takes mount ADDRESS or umount DIR");
    tav::ops::ShareRequest request;
    bool askPassword = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--user" || a == "--password") && i + 1 >= args.size()) return Usage(a + " needs a value");
        if (a == "--user") {
            // A repeated --user keeps the last name.
            request.user = args[++i];
        } else if (a == "--password") {
            // Only from the terminal: a password on the command line would be
            // seen by every user of the machine.
            if (args[++i] != "-") return Usage("--password takes only \"-\" (the password is then asked for)");
            askPassword = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (request.address.empty()) {
            request.address = a;
        } else {
            return Usage("share mount takes one ADDRESS");
        }
    }
    if (request.address.empty()) return Usage("share mount needs an ADDRESS");
    // A password is asked for only after every argument checks out, and only together with --user.
    if (askPassword && request.user.empty()) return Usage("--password needs --user");
    if (askPassword && !tav::platform::ReadSecret("Password for " + request.user + ": ", &request.password))
        return Fail("no password was given");
    const tav::ops::ShareOutcome outcome = tav::ops::MountShare(request);
    // The password is zeroed whether or not the mount worked, before any outcome is printed.
    std::fill(request.password.begin(), request.password.end(), '\0');
    if (!outcome.ok) return Fail(outcome.error);
    // The folder goes to stdout alone, so a script can capture it.
    std::printf("%s\n", outcome.folder.c_str());
    return 0;
}

// The only flag is --all-users. The message names DIR twice so the umount line can be copied as
// printed.
int CmdMount(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--all-users"}, &o, &error)) return Usage(error);
    if (o.positional.size() != 2) return Usage("mount needs IMAGE and DIR");
    if (!tav::ops::BrowseImage(o.positional[0], o.positional[1], o.allUsers, &error)) return Fail(error);
    std::printf("%s is shown read-only at %s; take it away with: tavolin umount %s\n", o.positional[0].c_str(),
                o.positional[1].c_str(), o.positional[1].c_str());
    return 0;
}

// Takes no flags; only "--" and exactly one DIR are accepted.
int CmdUmount(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {}, &o, &error)) return Usage(error);
    if (o.positional.size() != 1) return Usage("umount needs DIR");
    if (!tav::ops::EndBrowse(o.positional[0], false, &error)) return Fail(error);
    return 0;
}

}  // namespace

// Secures the standard streams first. Help and version come before the log is configured. No
// command prints the help to stderr with 2, while an asked-for help goes to stdout with 0. The log
// is set up and interrupts are caught before any command runs. An unknown command is a usage error
// (2).
int main(int argc, char** argv) {
    // Nothing opened from here on may take the number of a closed standard stream.
    if (!tav::platform::SecureStandardStreams()) return 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The help and the version touch nothing (no log either): the build
    // runs them to make the manual page.
    if (args.empty()) {
        // No arguments at all prints the help to stderr and exits 2, like a usage error.
        std::fputs((std::string(kUsage) + kDiskUsage + kUsageEnd).c_str(), stderr);
        return 2;
    }
    // "help" is accepted as a command word as well as the two flags.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs((std::string(kUsage) + kDiskUsage + kUsageEnd).c_str(), stdout);
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::printf("tavolin %s\n", tav::Version());
        return 0;
    }
    // Configured only once a command will run, so help and version never open the log directory.
    tav::Log().Configure(tav::Logger::kDefaultKeep, tav::Logger::kDefaultLimit,
                         tav::platform::LogDirectory() + "/" + tav::Logger::kFileName);
    const std::string cmd = args[0];
    // The command word is removed, so each handler sees only its own arguments.
    args.erase(args.begin());
    // Ctrl-C asks a running transfer to stop instead of killing the process.
    tav::platform::CatchInterrupts();
    // Each command's exit code is returned as the process status.
    if (cmd == "copy") return CmdCopy(args);
    if (cmd == "backup") return CmdBackup(args);
    if (cmd == "restore") return CmdRestore(args);
    if (cmd == "bootfix") return CmdBootFix(args);
    if (cmd == "probe") return CmdProbe(args);
    if (cmd == "mount") return CmdMount(args);
    if (cmd == "umount") return CmdUmount(args);
    if (cmd == "list") return CmdList(args);
    if (cmd == "info") return CmdInfo(args);
    if (cmd == "scan") return CmdScan(args);
    if (cmd == "make-media") return CmdMakeMedia(args);
    if (cmd == "share") return CmdShare(args);
    if (cmd == "disk") return CmdDisk(args);
    return Usage("unknown command '" + cmd + "'");
}
