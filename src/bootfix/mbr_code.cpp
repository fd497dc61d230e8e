/*
 * Gives an MBR disk boot code when its code area, the first 440 bytes of sector 0, is all zeros.
 * The code comes from the source disk's MBR when that has some, else from the generic file. Both
 * sectors are read through ReadSector and judged by IsMbr and HasCode. The write covers only the
 * code bytes, so the disk signature and partition table after them keep their values.
 */
#include "bootfix/mbr_code.h"

#include <algorithm>
#include <cstring>

#include "log/logger.h"
#include "platform/device_io.h"
#include "platform/file.h"

namespace tav {
namespace {

constexpr std::uint32_t kCodeBytes = 440;

// Opens the device read-only; false when it cannot be opened or fewer than 512 bytes come back.
bool ReadSector(const std::string& path, std::uint8_t* sector) {
    platform::Handle h = platform::OpenDevice(path, true);
    if (h == platform::kInvalidHandle) return false;
    const bool ok = platform::ReadAt(h, sector, 512, 0) == 512;
    platform::CloseDevice(h);
    return ok;
}

bool IsMbr(const std::uint8_t* sector) {
    // Bytes 510-511 must hold 0x55 0xAA. Byte 4 of each of the four 16-byte entries from 0x1BE is
    // the entry's type.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    for (int slot = 0; slot < 4; ++slot)
        if (sector[0x1BE + 16 * slot + 4] == 0xEE) return false;  // a GPT's protective entry
    return true;
}

bool HasCode(const std::uint8_t* sector) {
    return std::any_of(sector, sector + kCodeBytes, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

MbrCodeResult EnsureMbrBootCode(const std::string& disk, const std::string& sourceDisk) {
    std::uint8_t sector[512];
    if (!ReadSector(disk, sector)) return MbrCodeResult::kFailed;
    if (!IsMbr(sector)) return MbrCodeResult::kNotMbr;
    if (HasCode(sector)) return MbrCodeResult::kKept;
    // Zeroed first, so a generic file shorter than 440 bytes leaves zeros after it: a 300-byte
    // file leaves 140 zero bytes.
    std::uint8_t code[kCodeBytes] = {};
    MbrCodeResult result = MbrCodeResult::kNoCode;
    std::uint8_t source[512];
    // The source's code is used only when the source itself passes the same MBR and code tests;
    // any failure falls through to the generic file.
    if (!sourceDisk.empty() && ReadSector(sourceDisk, source) && IsMbr(source) && HasCode(source)) {
        std::memcpy(code, source, kCodeBytes);
        result = MbrCodeResult::kFromSource;
    } else {
        platform::Handle f = platform::OpenFileForReading(kGenericMbrCode);
        std::uint64_t size = 0;
        // The file must hold 1 to 440 bytes; an empty or larger file leaves kNoCode.
        if (f != platform::kInvalidHandle && platform::FileSize(f, &size) && size <= kCodeBytes && size > 0 &&
            platform::ReadFileAt(f, code, static_cast<std::uint32_t>(size), 0))
            result = MbrCodeResult::kGeneric;
        if (f != platform::kInvalidHandle) platform::CloseFile(f);
    }
    if (result == MbrCodeResult::kNoCode) {
        Log().Less("EnsureMbrBootCode: no boot code for %s", disk.c_str());
        return result;
    }
    platform::Handle h = platform::OpenDevice(disk, false);
    // Success needs the whole 440-byte write and the sync; either failing turns a found code into
    // kFailed.
    const bool ok = h != platform::kInvalidHandle && platform::WriteAt(h, code, kCodeBytes, 0) == kCodeBytes &&
                    platform::SyncDevice(h);
    if (h != platform::kInvalidHandle) platform::CloseDevice(h);
    Log().Less("EnsureMbrBootCode: %s %s", disk.c_str(), ok ? "has boot code now" : "cannot be written");
    return ok ? result : MbrCodeResult::kFailed;
}

}  // namespace tav
