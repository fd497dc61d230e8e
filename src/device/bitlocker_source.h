// BitLocker volumes as sources. A volume's first sector tells whether it
// is one; once unlocked, its path stands for its clear volume: a
// SectorDevice opened read-only on that path reads clear sectors, exactly
// as from a plain volume, and one opened for writing is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitlocker.h"

namespace tav {

// The OEM name of a BitLocker volume's boot sector ("-FVE-FS-" at byte 3).
bool IsBitLockerBootSector(const std::uint8_t* sector);
// Reads the first sector of `path`: true when it is a BitLocker volume.
bool IsBitLockerVolume(const std::string& path);

// Whether a BitLocker volume opens without a key (protection suspended);
// kUnreadable when it cannot be opened at all (its metadata is damaged).
enum class BitLockerLock { kNotBitLocker, kLocked, kUnlocked, kUnreadable };
BitLockerLock BitLockerLockOf(const std::string& path);

// Holds `path` unlocked for as long as the returned object lives: every
// SectorDevice of this process opening `path` read-only reads the clear
// volume meanwhile. Null, with the reader's outcome and the reason when it
// gives one, when the key does not open it.
class UnlockedSource {
public:
    static std::unique_ptr<UnlockedSource> Unlock(const std::string& path, platform::BitLockerKey kind,
                                                  const std::string& secret, platform::BitLockerOpen* outcome,
                                                  std::string* why = nullptr);
    ~UnlockedSource();
    UnlockedSource(const UnlockedSource&) = delete;
    UnlockedSource& operator=(const UnlockedSource&) = delete;
    std::uint64_t ClearBytes() const;

private:
    explicit UnlockedSource(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The clear volume standing for `path` while it is unlocked, else null.
std::shared_ptr<platform::BitLockerVolume> ClearVolumeFor(const std::string& path);

}  // namespace tav
