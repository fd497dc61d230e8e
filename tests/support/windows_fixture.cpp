/*
 * Builds the on-disk pieces of a synthetic Windows for the boot-repair tests: a boot template
 * folder holding a bootmgr file and a BCD hive, and an NTFS volume carrying SYSTEM and SOFTWARE
 * hives plus an explorer.exe. Both helpers report failure through their bool result and `error`.
 * Each hive starts empty and is then shaped by an EditHive command list. MakeWindowsVolume builds
 * its hives in `scratch` before mounting, then copies them onto the volume while the NtfsMount is
 * alive.
 */
#include "support/windows_fixture.h"

#include <filesystem>

#include "bootfix/boot_stores.h"
#include "support/hive_file.h"
#include "support/system.h"

namespace tavtest {

namespace fs = std::filesystem;

bool MakeBootTemplate(const std::string& folder, std::string* error) {
    fs::create_directories(folder + "/Boot");
    WriteFile(folder + "/bootmgr", std::string(3000, 'M'));
    WriteEmptyHive(folder + "/Boot/BCD");
    // The commands walk down from the hive's root. Each cd enters the key just added: Objects, the
    // loader entry under it, and its Elements key, which holds the two element keys.
    return EditHive(folder + "/Boot/BCD",
                    {"add Objects", "cd Objects", std::string("add ") + tav::kLoaderEntry,
                     std::string("cd ") + tav::kLoaderEntry, "add Elements", "cd Elements", "add 11000001",
                     "add 21000001"},
                    error);
}

bool MakeWindowsVolume(const std::string& volume, const std::string& identity, const std::string& scratch,
                       std::size_t explorerBytes, std::string* error) {
    if (Run({"mkntfs", "--quick", "--force", volume}) != 0) {
        *error = "mkntfs failed on " + volume;
        return false;
    }
    const std::string system = scratch + "/SYSTEM", software = scratch + "/SOFTWARE";
    WriteEmptyHive(system);
    if (!EditHive(system, {"add MountedDevices", "cd MountedDevices", "setval 1", "\\DosDevices\\C:",
                           HexValue(3, identity)},
                  error))
        return false;
    WriteEmptyHive(software);
    if (!EditHive(software, {"add Microsoft", "cd Microsoft", "add Windows NT", "cd Windows NT", "add CurrentVersion",
                             "cd CurrentVersion", "setval 1", "SystemRoot", HexValue(1, Utf16("C:\\Windows"))},
                  error))
        return false;
    // The volume is unmounted when `m` leaves scope, so the copies and the write below happen
    // while it is mounted.
    NtfsMount m(volume, scratch + "/win");
    if (!m.ok()) {
        *error = "cannot mount " + volume;
        return false;
    }
    fs::create_directories(m.path() + "/Windows/System32/config");
    fs::copy_file(system, m.path() + "/Windows/System32/config/SYSTEM", fs::copy_options::overwrite_existing);
    fs::copy_file(software, m.path() + "/Windows/System32/config/SOFTWARE", fs::copy_options::overwrite_existing);
    WriteFile(m.path() + "/Windows/explorer.exe", std::string(explorerBytes, 'x'));
    return true;
}

}  // namespace tavtest
