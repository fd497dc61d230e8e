/*
 * Moves Windows boot file sets between a folder tree and a system partition. ListFiles walks a
 * ConfinedTree and keeps only the top entries that the selection bits take, and CopyTree and
 * PlaceBootSet build on it. PlaceBootSet copies the template's selected files into a scratch
 * staging tree and runs the store edit on each file whose leaf is BCD. It then writes the staging
 * tree onto the partition, with mcopy for FAT or through a temporary NTFS mount. TakeBootSet goes
 * the other way and pulls bootmgr, Boot and EFI off the partition into a tree the caller gives.
 */
#include "bootfix/boot_files.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "log/logger.h"
#include "platform/disks.h"
#include "platform/process.h"
#include "platform/temporary_mount.h"

namespace tav {
namespace {

// The comparison ignores case, so "BOOTMGR", "Boot" and "efi" all match their lower- or mixed-case
// wanted names.
bool Named(const std::string& name, const char* wanted) { return ::strcasecmp(name.c_str(), wanted) == 0; }

// Whether the selection takes the top entry `name`. An entry that is neither
// a file nor a folder is taken wherever a file or a folder of its name would
// be, so that the walk refuses it instead of passing it by.
bool Takes(int selection, const std::string& name, platform::EntryKind kind) {
    if (selection == kSelectAll) return true;
    // An entry of any other kind gets both flags. With only kSelectEfi set, a plain file named
    // "efi" has file=true and folder=false, so it is not taken.
    const bool file = kind != platform::EntryKind::kFolder, folder = kind != platform::EntryKind::kFile;
    return ((selection & kSelectBootmgr) && ((file && Named(name, "bootmgr")) || (folder && Named(name, "boot")))) ||
           ((selection & kSelectEfi) && folder && Named(name, "EFI"));
}

std::string Leaf(const std::string& path) {
    // "EFI/Boot/BCD" gives "BCD", and a path with no slash comes back whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ListFiles(const platform::ConfinedTree& root, int selection, std::vector<std::string>* files, std::string* problem) {
    // The list is cleared first, so a reused vector never keeps names from an earlier call, even
    // when the walk fails.
    files->clear();
    return root.ListFiles([selection](const std::string& name, platform::EntryKind kind) { return Takes(selection, name, kind); },
                          files, problem);
}

bool ListFiles(const std::string& root, int selection, std::vector<std::string>* files, std::string* problem) {
    const auto tree = platform::ConfinedTree::Open(root, problem);
    // If Open fails it returns null with its message already in problem, and the walk is skipped.
    return tree && ListFiles(*tree, selection, files, problem);
}

bool CopyTree(const platform::ConfinedTree& from, platform::ConfinedTree& to, std::string* problem) {
    std::vector<std::string> files;
    // Each listed file is copied under the same relative path. The first failure stops the loop,
    // and files copied before it stay in the target.
    if (!ListFiles(from, kSelectAll, &files, problem)) return false;
    for (const std::string& f : files)
        if (!to.CopyFileFrom(from, f, f, problem)) return false;
    Log().Debug("copy file number=%d", static_cast<int>(files.size()));
    return true;
}

BootSetResult PlaceBootSet(const std::string& templateDir, const std::string& systemPartition,
                           const PartitionPlace& destination, int selection) {
    return PlaceBootSet(
        templateDir, systemPartition,
        [&](platform::ConfinedTree& staging, const std::string& store) -> std::string {
            // An empty string means success. Any other text is appended after "the boot store
            // <path> " by the general overload.
            switch (EditBootStore(staging, store, destination)) {
                case StoreEditResult::kDone: return {};
                case StoreEditResult::kNoLoader: return "has no Windows loader entry";
                default: return "cannot be edited";
            }
        },
        selection);
}

BootSetResult PlaceBootSet(const std::string& templateDir, const std::string& systemPartition, const StoreEdit& edit,
                           int selection) {
    BootSetResult r;
    std::string error;
    std::vector<std::string> files;
    const auto templ = platform::ConfinedTree::Open(templateDir, &error);
    if (!templ || !ListFiles(*templ, selection, &files, &error)) {
        r.problem = "the boot files of " + templateDir + ": " + error;
        return r;
    }
    // A selection that matches nothing is an error, not a successful placement of no files.
    if (files.empty()) {
        r.problem = "the boot template " + templateDir + " holds no boot files";
        return r;
    }
    // The set is gathered and its stores edited in a private folder of this
    // run, then placed whole; the folder goes on every way out.
    const auto staging = platform::ConfinedTree::Scratch("bootset", &error);
    if (!staging) {
        r.problem = error;
        return r;
    }
    for (const std::string& f : files) {
        if (!staging->CopyFileFrom(*templ, f, f, &error)) {
            r.problem = "the boot file " + templateDir + "/" + f + " cannot be taken: " + error;
            return r;
        }
        // Only an exact, case-sensitive leaf of "BCD" counts as a store. It is edited in staging
        // right after its copy and listed in r.stores in walk order.
        if (Leaf(f) == "BCD") {
            const std::string problem = edit(*staging, f);
            if (!problem.empty()) {
                r.problem = "the boot store " + f + " " + problem;
                return r;
            }
            r.stores.push_back(f);
        }
    }
    // An empty probe type falls to the last branch, which reports it as "nothing".
    const std::string type = platform::ProbeDevice(systemPartition).type;
    if (type == "vfat") {
        // Each top entry of the staging folder (which holds only what this
        // run put there: files and folders) goes over whole.
        std::vector<std::string> tops;
        for (const std::string& f : files) {
            // "EFI/Boot/bootx64.efi" gives "EFI". "bootmgr" has no slash, so find returns npos and
            // substr keeps the whole name. Duplicates are dropped and first-seen order is kept.
            const std::string top = f.substr(0, f.find('/'));
            if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
        }
        for (const std::string& top : tops) {
            const platform::ProcessOutcome o =
                // mtools would refuse a partition whose disk reports no geometry.
                platform::RunProcess({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-o", "-Q", "-i", systemPartition,
                                      staging->root() + "/" + top, "::/"});
            if (o.exitCode != 0) {
                r.problem = o.interrupted ? "stopped by the user"
                                          : "mcopy cannot write the boot files onto " + systemPartition + ": " + o.output;
                // The first failing top entry ends the copy. Tops already written stay on the
                // partition, and placed ends false.
                break;
            }
        }
    } else if (type == "ntfs") {
        auto mount = platform::TemporaryMount::Ntfs(systemPartition, &error);
        // The tree is opened only if the mount succeeded. Otherwise error already holds the
        // mount's message.
        std::unique_ptr<platform::ConfinedTree> onto = mount ? platform::ConfinedTree::Open(mount->path(), &error) : nullptr;
        if (!onto || !CopyTree(*staging, *onto, &error))
            r.problem = "the boot files cannot all be written onto " + systemPartition + ": " + error;
        onto.reset();  // before the mount goes
    } else {
        r.problem = systemPartition + " holds neither FAT nor NTFS (" + (type.empty() ? "nothing" : type) + ")";
    }
    // placed follows only from whether any step left a problem.
    r.placed = r.problem.empty();
    Log().Less("copy boot set onto %s: %s", systemPartition.c_str(), r.placed ? "done" : r.problem.c_str());
    return r;
}

bool TakeBootSet(const std::string& systemPartition, platform::ConfinedTree& into, std::string* problem) {
    const std::string type = platform::ProbeDevice(systemPartition).type;
    std::vector<std::string> files;
    if (type == "vfat") {
        // FAT has no links; mtools makes plain files and folders below the
        // folder named, its names cleaned of separators. What it made is
        // walked all the same before anything of it is used.
        bool any = false;
        // Each entry is fetched on its own, so a partition that holds only some of the three still
        // yields a set, as long as one mcopy exits with 0.
        for (const char* item : {"::/bootmgr", "::/Boot", "::/EFI"}) {
            const platform::ProcessOutcome o = platform::RunProcess(
                {"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-Q", "-i", systemPartition, item, into.root() + "/"});
            // An interruption ends the whole take at once, even if an earlier item was copied.
            if (o.interrupted) {
                *problem = "stopped by the user";
                return false;
            }
            any = any || o.exitCode == 0;
        }
        if (!any) {
            *problem = systemPartition + " holds no boot set";
            return false;
        }
        // The listing is kept only to check the tree; a walk that refuses an entry fails the take.
        if (!ListFiles(into, kSelectAll, &files, problem)) {
            *problem = "the boot set of " + systemPartition + ": " + *problem;
            return false;
        }
        return true;
    }
    if (type == "ntfs") {
        auto mount = platform::TemporaryMount::Ntfs(systemPartition, problem, true);
        if (!mount) return false;
        const auto from = platform::ConfinedTree::Open(mount->path(), problem);
        if (!from) return false;
        if (!ListFiles(*from, kBootSet, &files, problem)) {
            *problem = "the boot set of " + systemPartition + ": " + *problem;
            return false;
        }
        // Each file is copied under its own relative path, and the first failing copy ends the
        // take.
        for (const std::string& f : files)
            if (!into.CopyFileFrom(*from, f, f, problem)) {
                *problem = "the boot file " + f + " of " + systemPartition + " cannot be taken: " + *problem;
                return false;
            }
        // A mounted partition with nothing selected counts as holding no boot set.
        if (files.empty()) *problem = systemPartition + " holds no boot set";
        return !files.empty();
    }
    *problem = systemPartition + " holds neither FAT nor NTFS";
    return false;
}

}  // namespace tav
