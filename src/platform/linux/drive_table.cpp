/*
 * Keeps a process-wide table of drive letters and disk numbers bound to device paths, guarded by
 * one mutex in a static built on first use. Letters are folded to upper case, so 'e' and 'E' share
 * an entry. An unbound disk number falls back to its index in the sorted disk list.
 */
#include "platform/drive_table.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/disks.h"

namespace tav::platform {
namespace {

struct Table {
    std::mutex m;
    std::map<char16_t, std::string> letters;
    std::map<int, std::string> disks;
};

Table& TheTable() {
    static Table t;
    return t;
}

// Only ASCII a to z are folded: u'e' (0x65) minus 32 is u'E' (0x45). Any other character is
// returned unchanged.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

void BindDriveLetter(char16_t letter, const std::string& path) {
    std::lock_guard<std::mutex> g(TheTable().m);
    TheTable().letters[Upper(letter)] = path;
}

void UnbindDriveLetter(char16_t letter) {
    std::lock_guard<std::mutex> g(TheTable().m);
    TheTable().letters.erase(Upper(letter));
}

std::optional<std::string> DriveLetterPath(char16_t letter) {
    std::lock_guard<std::mutex> g(TheTable().m);
    auto it = TheTable().letters.find(Upper(letter));
    if (it == TheTable().letters.end()) return std::nullopt;
    return it->second;
}

void BindDiskNumber(int number, const std::string& path) {
    std::lock_guard<std::mutex> g(TheTable().m);
    TheTable().disks[number] = path;
}

void UnbindDiskNumber(int number) {
    std::lock_guard<std::mutex> g(TheTable().m);
    TheTable().disks.erase(number);
}

// A binding wins over the scan. The lock is released before ListDisks, so the sysfs scan runs
// without holding it, and negative or too-large numbers give nothing.
std::optional<std::string> DiskNumberPath(int number) {
    {
        std::lock_guard<std::mutex> g(TheTable().m);
        auto it = TheTable().disks.find(number);
        if (it != TheTable().disks.end()) return it->second;
    }
    // Unbound numbers follow the sorted list of the machine's disks.
    const std::vector<DiskInfo> disks = ListDisks();
    if (number < 0 || static_cast<std::size_t>(number) >= disks.size()) return std::nullopt;
    return disks[static_cast<std::size_t>(number)].devicePath;
}

// Returns the lowest unbound letter from C to Z; A and B are never handed out, and 0 means all are
// taken.
char16_t FreeDriveLetter() {
    std::lock_guard<std::mutex> g(TheTable().m);
    for (char16_t c = u'C'; c <= u'Z'; ++c)
        if (!TheTable().letters.count(c)) return c;
    return 0;
}

void ClearDriveTable() {
    std::lock_guard<std::mutex> g(TheTable().m);
    TheTable().letters.clear();
    TheTable().disks.clear();
}

}  // namespace tav::platform
