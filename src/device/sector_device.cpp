/*
 * Opens a volume (by drive letter or path) or a physical disk as a platform handle and moves bytes
 * to and from it by sector number, turning sectors into byte offsets with the loaded boot sector's
 * bytes-per-sector field. When a path belongs to an unlocked BitLocker volume, reads go through
 * that volume's clear view instead of the handle, and every write is refused. An optional second,
 * direct handle carries large aligned requests. Each open method calls Close first, so no handle,
 * clear view or boot sector survives from an earlier target.
 */
#include "device/sector_device.h"

#include "device/bitlocker_source.h"
#include "log/logger.h"
#include "platform/drive_table.h"
#include "platform/thread.h"

namespace tav {
namespace {

// Drive letters are UTF-16 units; anything outside ASCII is logged as '?' so the %c format gets
// one byte.
char LetterChar(char16_t letter) { return letter < 0x80 ? static_cast<char>(letter) : '?'; }

constexpr std::uint32_t kBadHandleError = 9;  // EBADF

}  // namespace

SectorDevice::~SectorDevice() { Close(); }

std::uint32_t SectorDevice::InitDisk(char16_t letter, bool readOnly) {
    Close();
    std::optional<std::string> path = platform::DriveLetterPath(letter);
    if (!path) {
        Log().Less("InitDisk disk %c error = 0x%x", LetterChar(letter), 2u);  // no such drive
        return kDeviceOpenFailed;
    }
    const std::uint32_t code = InitDiskPath(*path, readOnly);
    if (code != kDeviceOk) Log().Less("InitDisk disk %c error = 0x%x", LetterChar(letter), platform::LastError());
    return code;
}

std::uint32_t SectorDevice::InitDiskPath(const std::string& path, bool readOnly) {
    Close();
    // Looked up before the open, so a writable request for an unlocked volume is refused without
    // touching the device.
    std::shared_ptr<platform::BitLockerVolume> clear = ClearVolumeFor(path);
    if (clear && !readOnly) {
        platform::SetLastError(30);  // EROFS: an unlocked source is never written
        return kDeviceOpenFailed;
    }
    handle_ = platform::OpenDevice(path, readOnly);
    if (handle_ == platform::kInvalidHandle) return kDeviceOpenFailed;
    // The clear view is kept only once the open succeeds, so a failed open leaves the device fully
    // closed.
    clear_ = std::move(clear);
    // bootSector_ is still zeroed here, so ByteOffset uses 512 and sector 0 is offset 0 either
    // way; the read's result is ignored, so a volume whose first sector cannot be read still
    // opens.
    ReadPointData(bootSector_.data(), kBootSectorSize, 0);
    return kDeviceOk;
}

std::uint32_t SectorDevice::OpenPhysicalDrive(int number, bool readOnly) {
    Close();
    std::optional<std::string> path = platform::DiskNumberPath(number);
    if (!path) return kDeviceOpenFailed;
    handle_ = platform::OpenDevice(*path, readOnly);
    return handle_ == platform::kInvalidHandle ? kDeviceOpenFailed : kDeviceOk;
}

std::uint16_t SectorDevice::StoredBytesPerSector() const {
    // Little-endian field at 0x0B: bytes 00 10 give 4096.
    return static_cast<std::uint16_t>(bootSector_[0x0B] | (bootSector_[0x0C] << 8));
}

// Both directions fall back to 512-byte sectors when no boot sector gives
// the size: a physical drive, or a volume whose first sector is not loaded.
std::uint64_t SectorDevice::ByteOffset(std::uint64_t sector) const {
    std::uint16_t bps = StoredBytesPerSector();
    // Sector 3 on a 4096-byte-sector volume is byte 12288.
    return sector * (bps == 0 ? 512u : bps);
}

bool SectorDevice::SizeBytes(std::uint64_t* bytes) const {
    if (clear_) {
        *bytes = clear_->ClearBytes();
        return true;
    }
    return handle_ != platform::kInvalidHandle && platform::DeviceSize(handle_, bytes);
}

bool SectorDevice::EnableDirectTransfers() {
    // Calling again is harmless once a direct handle exists.
    if (direct_ != platform::kInvalidHandle) return true;
    if (handle_ == platform::kInvalidHandle || clear_) return false;
    direct_ = platform::ReopenDirect(handle_, &directAlignment_);
    return direct_ != platform::kInvalidHandle;
}

platform::Handle SectorDevice::HandleFor(const void* buffer, std::uint32_t length, std::uint64_t offset) const {
    // Requests under 64 KiB always use the cached handle.
    if (direct_ == platform::kInvalidHandle || length < kDirectMinimum) return handle_;
    const std::uint64_t a = directAlignment_;
    // With alignment 4096, a 65536-byte request at offset 8192 from an aligned buffer goes direct;
    // the same request at offset 512 goes through the cache.
    const bool aligned = reinterpret_cast<std::uintptr_t>(buffer) % a == 0 && length % a == 0 && offset % a == 0;
    return aligned ? direct_ : handle_;
}

std::uint32_t SectorDevice::ReadPointData(void* buffer, std::uint32_t length, std::uint64_t startSector) {
    if (length == 0) return 0;
    const std::uint64_t offset = ByteOffset(startSector);
    std::uint32_t error = 0;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (handle_ == platform::kInvalidHandle) {
            error = kBadHandleError;
            break;  // a closed device cannot succeed on a retry
        }
        if (clear_ ? clear_->ReadClear(buffer, length, offset)
                   : platform::ReadAt(HandleFor(buffer, length, offset), buffer, length, offset) == length)
            return length;
        error = clear_ ? 5u : platform::LastError();  // EIO
        if (attempt < kReadAttempts) platform::SleepMs(kRetryWaitMs);
    }
    // Only the low 32 bits of the start sector are logged.
    Log().Debug("ReadPointData fail, error:0x%x , startSector: 0x%x , len : 0x%x", error,
                static_cast<std::uint32_t>(startSector), length);
    return 0;
}

std::uint32_t SectorDevice::WritePointData(const void* buffer, std::uint32_t length, std::uint64_t startSector) {
    if (length == 0) return 0;
    if (clear_) {
        Log().LessStr("WritePointData refused: the device reads an unlocked source");
        return 0;
    }
    const std::uint64_t offset = ByteOffset(startSector);
    std::uint32_t error = 0;
    // Writes get five attempts against two for reads.
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (handle_ == platform::kInvalidHandle) {
            error = kBadHandleError;
            break;  // a closed device cannot succeed on a retry
        }
        if (platform::WriteAt(HandleFor(buffer, length, offset), buffer, length, offset) == length) return length;
        error = platform::LastError();
        platform::SleepMs(kRetryWaitMs);
    }
    Log().Less("WritePointData fail , error:0x%x , startSector:0x%x , len:0x%x", error,
               static_cast<std::uint32_t>(startSector), length);
    return 0;
}

std::uint32_t SectorDevice::LockVolume() {
    // A missing handle (12) is told apart from a lock the platform refuses (13).
    if (handle_ == platform::kInvalidHandle) {
        Log().LessStr("Lock disk fail,handle is invalid!");
        return kDeviceLockNoHandle;
    }
    if (!platform::LockDevice(handle_)) {
        Log().Less("Lock disk fail,error=0x%x!", platform::LastError());
        return kDeviceLockFailed;
    }
    return kDeviceOk;
}

void SectorDevice::UnlockVolume() {
    if (handle_ != platform::kInvalidHandle) platform::UnlockDevice(handle_);
}

std::uint32_t SectorDevice::UpdateDiskProperties() {
    return platform::RereadPartitionTable(handle_) ? kDeviceOk : kDeviceUpdateFailed;
}

void SectorDevice::Close() {
    // The direct handle is closed before the handle it was reopened from.
    if (direct_ != platform::kInvalidHandle) {
        platform::CloseDevice(direct_);
        direct_ = platform::kInvalidHandle;
    }
    if (handle_ != platform::kInvalidHandle) {
        platform::CloseDevice(handle_);
        handle_ = platform::kInvalidHandle;
    }
    clear_.reset();
    // A zeroed boot sector makes ByteOffset fall back to 512-byte sectors until a volume loads its
    // own.
    bootSector_.fill(0);
}

}  // namespace tav
