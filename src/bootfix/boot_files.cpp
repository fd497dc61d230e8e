#include "bootfix/boot_files.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "log/logger.h"
#include "platform/disks.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temporary_mount.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

bool Named(const fs::path& p, const char* name) { return ::strcasecmp(p.filename().c_str(), name) == 0; }

void Walk(const fs::path& root, const fs::path& dir, int selection, std::vector<std::string>& out) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) entries.push_back(e);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
        if (e.is_directory(ec)) {
            if (selection == kSelectAll || ((selection & kSelectBootmgr) && Named(e.path(), "boot")) ||
                ((selection & kSelectEfi) && Named(e.path(), "EFI")))
                Walk(root, e.path(), kSelectAll, out);
        } else if (e.is_regular_file(ec)) {
            if ((selection & kSelectBootmgr) && !Named(e.path(), "bootmgr")) continue;
            if (selection != kSelectAll && !(selection & kSelectBootmgr)) continue;  // only trees were asked for
            out.push_back(fs::relative(e.path(), root).string());
        }
    }
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& root, int selection) {
    std::vector<std::string> out;
    Walk(root, root, selection, out);
    return out;
}

bool EnsureParentDirectory(const std::string& path) {
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty() || fs::is_directory(parent, ec)) return true;
    fs::create_directories(parent, ec);
    return fs::is_directory(parent, ec);
}

bool CopyFileContents(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!EnsureParentDirectory(to)) return false;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) Log().Less("mycopy file eror : %s ,error=0x%x", from.c_str(), static_cast<unsigned>(ec.value()));
    return !ec;
}

bool CopyTree(const std::string& from, const std::string& to) {
    bool ok = true;
    const std::vector<std::string> files = ListFiles(from, kSelectAll);
    for (const std::string& f : files) ok = CopyFileContents((fs::path(from) / f).string(), (fs::path(to) / f).string()) && ok;
    Log().Debug("copy file number=%d", static_cast<int>(files.size()));
    return ok;
}

bool DeleteTree(const std::string& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    return !ec;
}

BootSetResult PlaceBootSet(const std::string& templateDir, const std::string& systemPartition,
                           const PartitionPlace& destination, int selection) {
    return PlaceBootSet(
        templateDir, systemPartition,
        [&](const std::string& store) -> std::string {
            switch (EditBootStore(store, destination)) {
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
    const std::vector<std::string> files = ListFiles(templateDir, selection);
    if (files.empty()) {
        r.problem = "the boot template " + templateDir + " holds no boot files";
        return r;
    }
    const std::string staging = platform::MakeScratchFolder("bootset");
    if (staging.empty()) {
        r.problem = "no scratch folder for the boot files";
        return r;
    }
    // The set is gathered and its stores edited here, then placed whole.
    for (const std::string& f : files) {
        const std::string to = staging + "/" + f;
        if (!CopyFileContents(templateDir + "/" + f, to)) {
            r.problem = "the boot file " + templateDir + "/" + f + " cannot be read";
            DeleteTree(staging);
            return r;
        }
        if (fs::path(f).filename() == "BCD") {
            const std::string problem = edit(to);
            if (!problem.empty()) {
                r.problem = "the boot store " + f + " " + problem;
                DeleteTree(staging);
                return r;
            }
            r.stores.push_back(f);
        }
    }
    const std::string type = platform::ProbeDevice(systemPartition).type;
    if (type == "vfat") {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(staging, ec)) {
            const platform::ProcessOutcome o =
                // mtools would refuse a partition whose disk reports no geometry.
                platform::RunProcess({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-o", "-Q", "-i", systemPartition,
                                      e.path().string(), "::/"});
            if (o.exitCode != 0) {
                r.problem = "mcopy cannot write the boot files onto " + systemPartition + ": " + o.output;
                break;
            }
        }
    } else if (type == "ntfs") {
        std::string error;
        auto mount = platform::TemporaryMount::Ntfs(systemPartition, &error);
        if (!mount) r.problem = error;
        else if (!CopyTree(staging, mount->path())) r.problem = "the boot files cannot all be written onto " + systemPartition;
    } else {
        r.problem = systemPartition + " holds neither FAT nor NTFS (" + (type.empty() ? "nothing" : type) + ")";
    }
    DeleteTree(staging);
    r.placed = r.problem.empty();
    Log().Less("copy boot set onto %s: %s", systemPartition.c_str(), r.placed ? "done" : r.problem.c_str());
    return r;
}

bool TakeBootSet(const std::string& systemPartition, const std::string& into, std::string* problem) {
    const std::string type = platform::ProbeDevice(systemPartition).type;
    if (type == "vfat") {
        bool any = false;
        for (const char* item : {"::/bootmgr", "::/Boot", "::/EFI"}) {
            const platform::ProcessOutcome o = platform::RunProcess(
                {"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-Q", "-i", systemPartition, item, into + "/"});
            any = any || o.exitCode == 0;
        }
        if (!any) *problem = systemPartition + " holds no boot set";
        return any;
    }
    if (type == "ntfs") {
        auto mount = platform::TemporaryMount::Ntfs(systemPartition, problem, true);
        if (!mount) return false;
        const std::vector<std::string> files = ListFiles(mount->path(), kBootSet);
        for (const std::string& f : files)
            if (!CopyFileContents(mount->path() + "/" + f, into + "/" + f)) {
                *problem = "the boot file " + f + " of " + systemPartition + " cannot be read";
                return false;
            }
        if (files.empty()) *problem = systemPartition + " holds no boot set";
        return !files.empty();
    }
    *problem = systemPartition + " holds neither FAT nor NTFS";
    return false;
}

}  // namespace tav
