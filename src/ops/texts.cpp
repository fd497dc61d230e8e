/*
 * Holds the message texts the operations show, each built by concatenating paths, sizes and
 * reasons. Many refusals that come before any write end with "(nothing was written)". The
 * BitLocker, hibernation and consistency refusals name the option that lets the run go ahead
 * anyway.
 */
#include "ops/texts.h"

#include <cstring>

#include "engine/engine_error.h"
#include "platform/device_io.h"

namespace tav::ops::texts {

// Text of the platform's last error, cast to int for strerror.
std::string SystemError() { return std::strerror(static_cast<int>(platform::LastError())); }
std::string CannotOpen(const std::string& path, const std::string& why) { return "cannot open " + path + ": " + why; }
std::string SourceInUse(const std::string& role, const std::string& path, const std::string& use) {
    // A source is only read, so its refusal asks for unmounting; the destination's also allows
    // releasing and states that nothing was written.
    return "the " + role + " " + path + " is in use (" + use + "); unmount it first so that it cannot change while it is read";
}
std::string DestinationInUse(const std::string& path, const std::string& use) {
    return "the destination " + path + " is in use (" + use + "); unmount or release it first (nothing was written)";
}
std::string SharesStorage(const std::string& dest, const std::string& source) {
    return "the destination " + dest + " shares storage with " + source + ": writing it would destroy what is read (nothing was written)";
}
std::string OnRescueMedia(const std::string& dest, const std::string& media) {
    return "the destination " + dest + " lies on " + media +
           ", the rescue media this system started from: writing it would destroy the system that runs; "
           "choose another destination (nothing was written)";
}
// Each fault gets its own sentence; kNone breaks out of the switch, and the bare path is returned.
std::string OutputRefused(const std::string& path, platform::OutputFault fault) {
    using platform::OutputFault;
    switch (fault) {
        case OutputFault::kNone: break;
        case OutputFault::kExists: return path + " exists; give --overwrite to replace it";
        case OutputFault::kNotAFile:
            return path + " is not a regular file (a folder, device, FIFO or socket): only a file is ever written there";
        case OutputFault::kLink:
            return path + " is a symbolic link: it is never replaced nor followed; name the file itself";
        case OutputFault::kLocked: return path + " or its folder is immutable or append-only: it cannot be replaced";
        case OutputFault::kNoFolder: return "the folder of " + path + " cannot be opened (does it exist?)";
        case OutputFault::kCannotCreate:
            return "cannot create a file beside " + path + " (may its folder be written?)";
        case OutputFault::kCannotPlace: return "the finished file cannot be renamed to " + path;
    }
    return path;
}
// For example, a volume needing 8,000,000 bytes on a device with 7,999,488 readable gives both
// figures, with the path named twice.
std::string SourceCutShort(const std::string& path, std::uint64_t volumeBytes, std::uint64_t deviceBytes) {
    return path + " is shorter than the NTFS volume it holds says: the volume needs " + std::to_string(volumeBytes) +
           " bytes, " + path + " has " + std::to_string(deviceBytes) + " that can be read (nothing was written)";
}
// Reuses NotEncrypted, so the unlock line and the closing note use the same wording.
std::string BitLockerUnlocked(const std::string& path, const std::string& what) {
    return "the BitLocker volume " + path + " is unlocked: " + NotEncrypted(what);
}
std::string NotEncrypted(const std::string& what) {
    return "the " + what + " holds its files in clear, NOT encrypted";
}
std::string BitLockerLocked(const std::string& path) {
    return path + " is a locked BitLocker volume: unlock it with --password, --recovery-password (the 48-digit "
                  "recovery password) or --key-file (a .BEK startup or recovery key file), or give --raw to copy "
                  "it sector by sector, still encrypted (nothing was written)";
}
// When why is empty, the colon and reason are left out and the text goes straight to the closing
// parenthesis.
std::string BitLockerKeyRefused(const std::string& path, const std::string& kind, const std::string& why) {
    return kind + " did not unlock the BitLocker volume " + path + (why.empty() ? "" : ": " + why) +
           " (nothing was written)";
}
std::string BitLockerUnreadable(const std::string& path, const std::string& why) {
    // An empty why falls back to saying the metadata cannot be read.
    return path + " is a BitLocker volume that cannot be opened: " + (why.empty() ? "its metadata cannot be read" : why) +
           "; --raw copies it sector by sector, still encrypted (nothing was written)";
}
std::string SourceHibernated(const std::string& path) {
    return "the source " + path +
           " holds a Windows that is hibernated (Fast Startup): part of its state is still in hiberfil.sys, and a "
           "copy resumed from it could lose data. End the hibernation first: start Windows and choose Restart, or "
           "shut it down with `shutdown /s /t 0`, or turn Fast Startup off; or give --force to copy it as it is "
           "(nothing was written)";
}
std::string CheckSkippedHibernated(const std::string& dest) {
    return "the disk check of " + dest +
           " was skipped: it holds a copy of a hibernated Windows, which ntfsfix does not look at (the copy is "
           "hibernated as its source was)";
}
std::string SourceDirty(const std::string& path) {
    return "the source " + path +
           " is marked for a check (its dirty flag is set: an interrupted copy, an unclean shutdown or a scheduled "
           "check); let Windows check it, or give --force to copy it as it is (nothing was written)";
}
std::string SourceMirrorDisagrees(const std::string& path, const std::string& what) {
    return "the source " + path + " is not consistent: " + what +
           "; let Windows check it, or give --force to copy it as it is (nothing was written)";
}
std::string ImageUnproven(const std::string& image) {
    // The checksum file is named by appending ".xxh128" to the image path.
    return "warning: " + image + " has no checksum file (" + image +
           ".xxh128, written by every backup of this version): its completeness cannot be proven";
}
std::string ChecksumMismatch() {
    return "its content does not match its checksum file: it was cut short or changed since the backup";
}
std::string ImageUnreadable() { return "it cannot be read to its end"; }
std::string ImageNotReadableFile() { return "it is not a regular file that can be read"; }
std::string CannotWriteChecksum(const std::string& checksum) { return "the checksum file " + checksum + " cannot be written"; }
std::string CannotMarkDirty(const std::string& dest) {
    return "the freshly formatted " + dest + " cannot be marked as being written";
}
std::string NoBootCode(const std::string& image) {
    return "warning: " + image + " holds no boot code (it was made before images carried it): the restored volume "
           "keeps the formatter's and will not start by BIOS until its boot code is rewritten";
}
std::string CannotPlacePair(const std::string& path, platform::OutputFault fault) {
    // Wraps OutputRefused, so the fault is worded the same way as for a single output.
    return "the finished image and its checksum file could not both be put in place: " + OutputRefused(path, fault);
}
std::string CannotOpenForWriting(const std::string& path, const std::string& why) {
    return "cannot open the destination " + path + " for writing: " + why;
}
std::string UnknownSize(const std::string& path) { return "cannot tell the size of " + path; }
std::string NoFreeSpaceFigure(const std::string& image) {
    return "cannot tell the free space for " + image + " (does its directory exist?)";
}
std::string TooSmall(const std::string& what, std::uint64_t neededBytes, std::uint64_t haveBytes,
                     const std::string& dest) {
    // Worked example: needing 1,000,000 bytes with room for 900,000 reads "100000 bytes short".
    // The shortfall is computed as an unsigned difference.
    return "the destination is too small (code 26): " + what + " need " + std::to_string(neededBytes) + " bytes, " +
           dest + " has room for " + std::to_string(haveBytes) + " (" + std::to_string(neededBytes - haveBytes) +
           " bytes short; nothing was written)";
}
std::string ImageUnusable(const std::string& image, const std::string& problem) {
    return image + ": " + problem + " (nothing was written)";
}
std::string Formatting(const std::string& dest, std::uint32_t clusterBytes) {
    return "formatting " + dest + " (NTFS, " + std::to_string(clusterBytes) + "-byte clusters)";
}
std::string Checking(const std::string& dest) { return "checking " + dest; }
std::string StartFailed(std::uint32_t code) {
    return "the transfer could not be started (code " + std::to_string(code) + ")";
}
std::string Stopped() { return "stopped by the user"; }
std::string Finished(const std::string& what) { return what + " finished"; }
std::string TransferFailed(const std::string& what, std::int32_t code, const std::string& detail) {
    // The text starts as a generic line and is passed to EngineErrorText along with the code. A
    // detail, when given, follows " - "; an empty detail leaves the dash out.
    std::string text = "Running Error!";
    EngineErrorText(code, text);
    return what + " failed (code " + std::to_string(code) + "): " + text + (detail.empty() ? "" : " - ") + detail;
}

}  // namespace tav::ops::texts
