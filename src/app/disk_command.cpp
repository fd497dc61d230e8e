#include "app/disk_command.h"

#include <cstdio>
#include <iostream>

#include "app/command_line.h"
#include "ops/disk_copy_operation.h"
#include "platform/console.h"

namespace tav::app {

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
    "                  DEST_DISK without one.\n";

namespace {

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
    request.options.keepIds = o.keepIds;
    request.key = o.key;
    platform::WipeSecret(o.key.secret);
    for (const std::string& text : o.sizes) {
        ops::SizeChoice c;
        if (!ops::ParseSizeChoice(text, &c))
            return Usage("--size needs N=SIZE: a partition number and a size with K, M, G or T, or \"rest\" (3=200G)");
        request.options.sizes.push_back(c);
    }
    for (const std::string& text : o.skips) {
        if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos || text == "0")
            return Usage("--skip needs a partition number");
        request.options.skip.push_back(std::stoi(text));
    }
    const bool yes = o.yes;
    request.confirm = [yes](const std::string& question) {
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
    auto op = ops::MakeDiskCopy(request);
    platform::WipeSecret(request.key.secret);
    return RunOperation(*op);
}

}  // namespace

int CmdDisk(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("disk needs a command: copy");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "copy") return DiskCopy(rest);
    return Usage("unknown disk command '" + args[0] + "'");
}

}  // namespace tav::app
