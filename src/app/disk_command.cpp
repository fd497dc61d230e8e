/*
 * Runs the disk command group. CmdDisk picks copy, backup or restore from the first argument and
 * passes the rest to that handler. Each handler parses its own list of flags into Options and
 * demands exactly two positionals. It fills the request and runs the operation through
 * RunOperation. The handlers for copy and restore also turn --size and --skip into plan options
 * through PlanOptions and attach a question callback from Confirm. The handlers for copy and
 * backup wipe the key secret from Options and from the request once the operation is made. Usage
 * errors give 2, and the operation's outcome gives 0 or 1.
 */
#include "app/disk_command.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "app/command_line.h"
#include "ops/disk_backup_operation.h"
#include "ops/disk_copy_operation.h"
#include "ops/disk_restore_operation.h"
#include "platform/console.h"

namespace tav::app {

// main prints this between its own usage text and the text that ends it.
const char* const kDiskUsage =
    "  disk copy [--dry-run] [--size N=SIZE]... [--skip N]... [--keep-ids]\n"
    "            [--force] [--no-check] [--yes] [KEY] SOURCE_DISK DEST_DISK\n"
    "                  Copy the whole disk SOURCE_DISK onto DEST_DISK, which may be\n"
    "                  blank, smaller or larger, as long as the data fits; all\n"
    "                  DEST_DISK holds is replaced, after a question that names it\n"
    "                  (--yes answers it, for scripts). The plan is shown first:\n"
    "                  the table keeps its kind, order, types, names and flags;\n"
    "                  partitions start on 1 MiB boundaries; the EFI system,\n"
    "                  Microsoft reserved, recovery and other partitions keep their\n"
    "                  size, and the NTFS data volumes share the rest in proportion\n"
    "                  to their size, each at least what it holds plus 1/20 of it\n"
    "                  (64 MiB or more). --size N=SIZE gives partition N its size\n"
    "                  (K, M, G or T; \"rest\": what is left), --skip N leaves it\n"
    "                  out, --dry-run shows the plan and stops. NTFS volumes are\n"
    "                  carried by the relocating copy, the rest sector by sector\n"
    "                  (onto at least their size), the Microsoft reserved partition\n"
    "                  as zeros; a FAT partition (the EFI system partition) given\n"
    "                  another size is made anew, with its ID, label and files.\n"
    "                  A BitLocker volume that KEY opens is copied in\n"
    "                  clear (said before and after: the copy is NOT encrypted);\n"
    "                  without KEY it is carried sector by sector, still encrypted.\n"
    "                  DEST_DISK gets a new disk GUID or signature and\n"
    "                  new partition GUIDs unless --keep-ids keeps them (then the\n"
    "                  two disks must not be attached together); whatever names\n"
    "                  a source partition in the copied Windows (its drive\n"
    "                  letters, ReAgent.xml, the boot stores on the EFI system or\n"
    "                  active partition) is made to name its copy. Its table is\n"
    "                  written last: a copy that fails or is stopped leaves\n"
    "                  DEST_DISK without one.\n"
    "  disk backup [--overwrite] [--force] [--compress LEVEL|--no-compress]\n"
    "              [--split SIZE] [KEY] SOURCE_DISK IMAGE\n"
    "                  Back the whole disk SOURCE_DISK up into one disk image IMAGE\n"
    "                  (\"-\": standard output): its table (both GPT copies, or the\n"
    "                  MBR and every EBR, with the disk's identities) and every\n"
    "                  partition as a disk copy carries it: NTFS volumes by their\n"
    "                  used clusters, the Microsoft reserved partition as nothing\n"
    "                  (zeros), the rest sector by sector, compressed. A BitLocker\n"
    "                  volume that KEY opens is kept in clear (the image is then\n"
    "                  NOT encrypted); without KEY it is kept as its sectors.\n"
    "                  --split and FAT folders split it as a volume image is.\n"
    "  disk restore [--dry-run] [--size N=SIZE]... [--skip N]... [--keep-ids]\n"
    "               [--no-check] [--yes] IMAGE DEST_DISK\n"
    "                  Restore the disk image IMAGE (\"-\": standard input) onto\n"
    "                  DEST_DISK, blank, smaller or larger, planned as disk copy\n"
    "                  plans it (the same options, question and identities); the\n"
    "                  image is proven from end to end before anything is written,\n"
    "                  and DEST_DISK's table is written last. One partition of a\n"
    "                  disk image restores alone with \"restore IMAGE:N DEST\", is\n"
    "                  browsed with \"mount IMAGE:N DIR\"; \"probe IMAGE\" shows\n"
    "                  the disk's layout.\n";

namespace {

// The question before a disk is overwritten, asked at the terminal
// (answered by --yes).
std::function<bool(const std::string&)> Confirm(bool yes) {
    // The question is always printed. With --yes it is answered at once. Without a terminal on
    // standard input it is declined. Otherwise one line is read, and only the exact word "yes"
    // goes on: "Yes", "y" or end of input decline.
    return [yes](const std::string& question) {
        std::fprintf(stderr, "%s\n", question.c_str());
        if (yes) return true;
        if (!platform::StdinIsTerminal()) {
            std::fprintf(stderr, "tavolin: no one at a terminal to answer; --yes answers yes\n");
            return false;
        }
        std::fprintf(stderr, "Type yes to go on: ");
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        return answer == "yes";
    };
}

// --size and --skip into the plan's options; "" or the usage error.
std::string PlanOptions(const Options& o, ops::DiskPlanOptions* options) {
    // Fills plan options from Options and stops at the first bad value with its usage message.
    // Each --size goes through ParseSizeChoice. Each --skip must be one to three digits and not
    // "0": "12" and "007" (giving 7) pass, while "1000" and "12a" fail. An empty string means
    // success.
    options->keepIds = o.keepIds;
    for (const std::string& text : o.sizes) {
        ops::SizeChoice c;
        if (!ops::ParseSizeChoice(text, &c))
            return "--size needs N=SIZE: a partition number and a size with K, M, G or T, or \"rest\" (3=200G)";
        options->sizes.push_back(c);
    }
    for (const std::string& text : o.skips) {
        if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos || text == "0")
            return "--skip needs a partition number";
        options->skip.push_back(std::stoi(text));
    }
    return {};
}

int DiskBackup(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    // Backup takes no plan flags, so --size, --skip and --dry-run are refused here.
    if (!ParseOptions(args, {"--overwrite", "--force", "--compress", "--no-compress", "--split", "--password",
                             "--recovery-password", "--key-file"},
                      &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("disk backup needs SOURCE_DISK and IMAGE");
    ops::DiskBackupRequest request;
    request.source = o.positional[0];
    request.image = o.positional[1];
    request.overwrite = o.overwrite;
    request.force = o.force;
    request.compressLevel = o.compress;
    request.splitBytes = o.split;
    request.key = o.key;
    // The Options copy is wiped at once. The request's copy is wiped only after MakeDiskBackup has
    // taken the request, so the operation is built with the key.
    platform::WipeSecret(o.key.secret);
    auto op = ops::MakeDiskBackup(request);
    platform::WipeSecret(request.key.secret);
    return RunOperation(*op);
}

int DiskRestore(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--dry-run", "--size", "--skip", "--keep-ids", "--no-check", "--yes"}, &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("disk restore needs IMAGE and DEST_DISK");
    ops::DiskRestoreRequest request;
    request.image = o.positional[0];
    request.destination = o.positional[1];
    request.dryRun = o.dryRun;
    request.check = !o.noCheck;
    // The usage error is returned before any operation is made.
    if (const std::string why = PlanOptions(o, &request.options); !why.empty()) return Usage(why);
    // A question at the terminal cannot share standard input with the image.
    if (request.image == "-" && !o.yes && !o.dryRun)
        return Usage("disk restore from standard input needs --yes (the image takes standard input)");
    // The callback captures only the --yes choice; the operation decides when to ask.
    request.confirm = Confirm(o.yes);
    auto op = ops::MakeDiskRestore(request);
    return RunOperation(*op);
}

// Copy takes plan flags and key flags. Its key is wiped from Options before the plan is parsed,
// and from the request after MakeDiskCopy.
int DiskCopy(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, {"--dry-run", "--size", "--skip", "--keep-ids", "--force", "--no-check", "--yes", "--password",
                             "--recovery-password", "--key-file"},
                      &o, &error))
        return Usage(error);
    if (o.positional.size() != 2) return Usage("disk copy needs SOURCE_DISK and DEST_DISK");
    ops::DiskCopyRequest request;
    request.source = o.positional[0];
    request.destination = o.positional[1];
    request.dryRun = o.dryRun;
    request.force = o.force;
    request.check = !o.noCheck;
    request.key = o.key;
    platform::WipeSecret(o.key.secret);
    // PlanOptions reads only keepIds, sizes and skips, so the wiped secret does not matter to it.
    if (const std::string why = PlanOptions(o, &request.options); !why.empty()) return Usage(why);
    request.confirm = Confirm(o.yes);
    auto op = ops::MakeDiskCopy(request);
    platform::WipeSecret(request.key.secret);
    return RunOperation(*op);
}

}  // namespace

// No arguments after "disk" is a usage error (2), and so is an unknown subcommand. The subcommand
// is dropped from what is passed on.
int CmdDisk(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("disk needs a command: copy, backup or restore");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "copy") return DiskCopy(rest);
    if (args[0] == "backup") return DiskBackup(rest);
    if (args[0] == "restore") return DiskRestore(rest);
    return Usage("unknown disk command '" + args[0] + "'");
}

}  // namespace tav::app
