// The texts the operations show a person, in one place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_file.h"

namespace tav::ops::texts {

// The last failing system call's reason, in words.
std::string SystemError();
std::string CannotOpen(const std::string& path, const std::string& why);
// `role`: "source" or "image".
std::string SourceInUse(const std::string& role, const std::string& path, const std::string& use);
std::string DestinationInUse(const std::string& path, const std::string& use);
std::string SharesStorage(const std::string& dest, const std::string& source);
// `dest` lies on `media`, the rescue media this system started from.
std::string OnRescueMedia(const std::string& dest, const std::string& media);
// Why a file the program makes cannot take `path`'s place.
std::string OutputRefused(const std::string& path, platform::OutputFault fault);
std::string NoBootCode(const std::string& image);
std::string CannotMarkDirty(const std::string& dest);
std::string ImageUnproven(const std::string& image);
std::string ChecksumMismatch();
std::string ImageUnreadable();
std::string ImageNotReadableFile();
std::string CannotWriteChecksum(const std::string& checksum);
std::string SourceCutShort(const std::string& path, std::uint64_t volumeBytes, std::uint64_t deviceBytes);
std::string SourceDirty(const std::string& path);
// A BitLocker source: opened ("the copy will not be encrypted"), locked
// with no key given, a key of `kind` ("the recovery password") refused, or
// not understood by the BitLocker reader.
std::string BitLockerUnlocked(const std::string& path, const std::string& what);
std::string BitLockerLocked(const std::string& path);
std::string BitLockerKeyRefused(const std::string& path, const std::string& kind, const std::string& why = {});
std::string BitLockerUnreadable(const std::string& path, const std::string& why = {});
// What a finished copy or image of a BitLocker source is: not encrypted.
std::string NotEncrypted(const std::string& what);
// A source Windows left hibernated, with how to end that.
std::string SourceHibernated(const std::string& path);
std::string CheckSkippedHibernated(const std::string& dest);
std::string SourceMirrorDisagrees(const std::string& path, const std::string& what);
// A finished image and its checksum file could not be put in place
// (`path` is the one that failed).
std::string CannotPlacePair(const std::string& path, platform::OutputFault fault);
std::string CannotOpenForWriting(const std::string& path, const std::string& why);
std::string UnknownSize(const std::string& path);
std::string NoFreeSpaceFigure(const std::string& image);
std::string TooSmall(const std::string& what, std::uint64_t neededBytes, std::uint64_t haveBytes,
                     const std::string& dest);
std::string ImageUnusable(const std::string& image, const std::string& problem);
std::string Formatting(const std::string& dest, std::uint32_t clusterBytes);
std::string Checking(const std::string& dest);
std::string StartFailed(std::uint32_t code);
std::string Stopped();
// "copy finished"
std::string Finished(const std::string& what);
// The engine's code and detail as one line: "copy failed (code 26): The
// disk space is not enough. - the destination ...".
std::string TransferFailed(const std::string& what, std::int32_t code, const std::string& detail);

}  // namespace tav::ops::texts
