// SectorDevice: an open volume or physical drive, addressed by sector, with
// the retry policy of every raw read and write.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_io.h"

namespace tav::platform {
class BitLockerVolume;
}

namespace tav {

// Result codes of the device operations.
enum DeviceCode : std::uint32_t {
    kDeviceOk = 0,
    kDeviceNotOpen = 2,       // partition-table operations on a closed device
    kDeviceLockNoHandle = 12,
    kDeviceLockFailed = 13,
    kDeviceUpdateFailed = 14,
    kDeviceOpenFailed = 16,
};

class SectorDevice {
public:
    static constexpr std::uint32_t kBootSectorSize = 512;
    static constexpr int kReadAttempts = 2;
    static constexpr int kWriteAttempts = 5;
    static constexpr std::uint32_t kRetryWaitMs = 100;

    SectorDevice() = default;
    ~SectorDevice();
    SectorDevice(const SectorDevice&) = delete;
    SectorDevice& operator=(const SectorDevice&) = delete;

    // Opens the volume the drive table binds to `letter` and loads its first
    // sector. 0, or 16 when it cannot be opened.
    std::uint32_t InitDisk(char16_t letter, bool readOnly);
    // The same for a volume named by its path (a block device or an image).
    // A BitLocker volume held unlocked (see bitlocker_source.h) opens
    // read-only as its clear volume, and is refused for writing.
    std::uint32_t InitDiskPath(const std::string& path, bool readOnly);
    // Opens disk `number`, read-write unless only its table is to be read
    // (a disk opened for writing shows as written to every other program
    // asking who holds it); 0 or 16. The boot sector stays empty.
    std::uint32_t OpenPhysicalDrive(int number, bool readOnly = false);

    // Byte counts: `length` on success, 0 on failure (a zero length is 0 too).
    std::uint32_t ReadPointData(void* buffer, std::uint32_t length, std::uint64_t startSector);
    std::uint32_t WritePointData(const void* buffer, std::uint32_t length, std::uint64_t startSector);

    // From now on, requests of at least kDirectMinimum bytes whose buffer,
    // length and offset suit the device go straight between the medium and
    // memory, without the system's cache (no copy, nothing left behind in
    // memory); smaller or unaligned ones, and all of them when the device
    // cannot transfer directly, go through the cache as before. False when
    // direct transfers are not possible here.
    bool EnableDirectTransfers();
    static constexpr std::uint32_t kDirectMinimum = 64u << 10;

    std::uint32_t LockVolume();
    void UnlockVolume();
    std::uint32_t UpdateDiskProperties();
    void Close();

    bool IsOpen() const { return handle_ != platform::kInvalidHandle; }
    // Bytes of the open volume (of its clear volume when it is unlocked).
    bool SizeBytes(std::uint64_t* bytes) const;
    platform::Handle Handle() const { return handle_; }
    const std::uint8_t* BootSector() const { return bootSector_.data(); }
    // The 16-bit bytes-per-sector field of the loaded boot sector (0 if none).
    std::uint16_t StoredBytesPerSector() const;
    // The raw MBR entry of the extended container last seen by the partition-table reader.
    std::array<std::uint8_t, 16>& ExtendedEntry() { return extendedEntry_; }

private:
    std::uint64_t ByteOffset(std::uint64_t sector) const;
    // The handle a request of `length` bytes at `offset` from `buffer` goes through.
    platform::Handle HandleFor(const void* buffer, std::uint32_t length, std::uint64_t offset) const;

    std::array<std::uint8_t, kBootSectorSize> bootSector_{};
    platform::Handle handle_ = platform::kInvalidHandle;
    platform::Handle direct_ = platform::kInvalidHandle;
    std::uint32_t directAlignment_ = 0;
    std::array<std::uint8_t, 16> extendedEntry_{};
    // Set while the device reads an unlocked BitLocker volume's clear sectors.
    std::shared_ptr<platform::BitLockerVolume> clear_;
};

}  // namespace tav
