/*
 * Detects BitLocker volumes by their boot sector and keeps unlocked ones in a process-wide map
 * keyed by path, guarded by g_lock. UnlockedSource::Unlock opens the volume with a key and
 * registers it, and its destructor removes the entry. ClearVolumeFor hands other code the clear
 * volume for a path while the entry exists. Unlocking the same path twice replaces the first
 * volume, and destroying either source erases the shared entry.
 */
#include "device/bitlocker_source.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/device_io.h"

namespace tav {
namespace {

std::mutex g_lock;
std::map<std::string, std::shared_ptr<platform::BitLockerVolume>>& Unlocked() {
    // A function-local static, created on first use.
    static std::map<std::string, std::shared_ptr<platform::BitLockerVolume>> table;
    return table;
}

}  // namespace

// Bytes 3-10 of the boot sector are compared as 8 raw bytes, with no terminator.
bool IsBitLockerBootSector(const std::uint8_t* sector) { return std::memcmp(sector + 3, "-FVE-FS-", 8) == 0; }

bool IsBitLockerVolume(const std::string& path) {
    const platform::Handle h = platform::OpenDevice(path, true);
    if (h == platform::kInvalidHandle) return false;
    std::uint8_t sector[512];
    const bool read = platform::ReadAt(h, sector, sizeof sector, 0) == sizeof sector;
    platform::CloseDevice(h);
    return read && IsBitLockerBootSector(sector);
}

BitLockerLock BitLockerLockOf(const std::string& path) {
    if (!IsBitLockerVolume(path)) return BitLockerLock::kNotBitLocker;
    platform::BitLockerOpen outcome;
    // Opening with no key succeeds only for a volume that needs no secret, which counts as
    // unlocked.
    if (platform::BitLockerVolume::Open(path, platform::BitLockerKey::kNone, {}, &outcome)) return BitLockerLock::kUnlocked;
    return outcome == platform::BitLockerOpen::kUnreadable ? BitLockerLock::kUnreadable : BitLockerLock::kLocked;
}

std::unique_ptr<UnlockedSource> UnlockedSource::Unlock(const std::string& path, platform::BitLockerKey kind,
                                                       const std::string& secret, platform::BitLockerOpen* outcome,
                                                       std::string* why) {
    std::shared_ptr<platform::BitLockerVolume> clear = platform::BitLockerVolume::Open(path, kind, secret, outcome, why);
    if (!clear) return nullptr;
    // The lock is taken only after Open returns, so unlocking does not hold up other lookups.
    std::lock_guard<std::mutex> hold(g_lock);
    Unlocked()[path] = std::move(clear);
    return std::unique_ptr<UnlockedSource>(new UnlockedSource(path));
}

UnlockedSource::~UnlockedSource() {
    std::lock_guard<std::mutex> hold(g_lock);
    Unlocked().erase(path_);
}

std::uint64_t UnlockedSource::ClearBytes() const {
    const auto clear = ClearVolumeFor(path_);
    return clear ? clear->ClearBytes() : 0;
}

std::shared_ptr<platform::BitLockerVolume> ClearVolumeFor(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = Unlocked().find(path);
    // The shared pointer keeps the volume alive for the caller even after its entry is erased.
    return it == Unlocked().end() ? nullptr : it->second;
}

}  // namespace tav
