/*
 * Locates the kernel, busybox, grub, shim and the tools that build the rescue media. For each one
 * it can't find, it records the Debian package that provides it. FindTool searches a given folder
 * list, or PATH, for an executable. FindMediaKit fills a MediaKit from the KitPlaces paths and
 * that search.
 */
#include "media/media_kit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tav::media {

namespace fs = std::filesystem;

namespace {

// A package is added once, so mmd and mcopy both missing name mtools once.
void Need(MediaKit& kit, const std::string& package) {
    if (std::find(kit.missingPackages.begin(), kit.missingPackages.end(), package) == kit.missingPackages.end())
        kit.missingPackages.push_back(package);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

std::string FindTool(const std::string& name, const std::vector<std::string>& toolPath) {
    std::vector<std::string> dirs = toolPath;
    // Without a folder list, PATH is split at colons, skipping empty pieces: "/usr/bin::/bin"
    // gives "/usr/bin" and "/bin". When PATH is unset, a fixed system list is used.
    if (dirs.empty()) {
        const char* path = std::getenv("PATH");
        std::string all = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
        size_t start = 0;
        while (start <= all.size()) {
            const size_t end = std::min(all.find(':', start), all.size());
            if (end > start) dirs.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        std::error_code ec;
        const fs::file_status st = fs::status(candidate, ec);
        // The first regular file with the owner's execute bit wins, and status follows links, so a
        // link to a program counts. Empty when no folder has one.
        if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_exec) != fs::perms::none)
            return candidate;
    }
    return {};
}

MediaKit FindMediaKit(const KitPlaces& places) {
    MediaKit kit;
    // The newest kernel in /boot that has its modules.
    std::vector<std::string> versions;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(places.bootDir, ec)) {
        const std::string name = entry.path().filename().string();
        // Only vmlinuz-<version> files count, and only when modulesRoot holds that version's
        // kernel folder.
        if (name.rfind("vmlinuz-", 0) != 0) continue;
        const std::string version = name.substr(8);
        if (IsFile(entry.path().string()) && IsDirectory(places.modulesRoot + "/" + version + "/kernel"))
            versions.push_back(version);
    }
    // The last version in plain string order is taken.
    std::sort(versions.begin(), versions.end());
    if (versions.empty()) {
        Need(kit, "linux-image-amd64");
    } else {
        kit.kernelVersion = versions.back();
        kit.kernel = places.bootDir + "/vmlinuz-" + kit.kernelVersion;
        kit.modulesDir = places.modulesRoot + "/" + kit.kernelVersion;
    }
    if (IsFile(places.busybox)) kit.busybox = places.busybox;
    else Need(kit, "busybox-static");
    kit.grubMkrescue = FindTool("grub-mkrescue", places.toolPath);
    if (kit.grubMkrescue.empty()) Need(kit, "grub-common");
    if (IsDirectory(places.grubBios)) kit.grubBios = places.grubBios;
    else Need(kit, "grub-pc-bin");
    if (IsFile(places.shim)) kit.shim = places.shim;
    else Need(kit, "shim-signed");
    // The shim manager is optional, so its absence names no package.
    if (IsFile(places.shimManager)) kit.shimManager = places.shimManager;
    if (IsFile(places.signedGrub)) kit.signedGrub = places.signedGrub;
    else Need(kit, "grub-efi-amd64-signed");
    kit.xorriso = FindTool("xorriso", places.toolPath);
    if (kit.xorriso.empty()) Need(kit, "xorriso");
    kit.mmd = FindTool("mmd", places.toolPath);
    kit.mcopy = FindTool("mcopy", places.toolPath);
    if (kit.mmd.empty() || kit.mcopy.empty()) Need(kit, "mtools");
    kit.mkfsFat = FindTool("mkfs.fat", places.toolPath);
    if (kit.mkfsFat.empty()) Need(kit, "dosfstools");
    return kit;
}

}  // namespace tav::media
