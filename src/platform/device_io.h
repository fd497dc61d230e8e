// Raw access to a volume, a disk or an image file: open, positioned read and
// write, exclusive lock, partition-table refresh.
#pragma once

#include <cstdint>
#include <string>

namespace tav::platform {

// An open device. kInvalidHandle (all bits set) marks a closed one.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// System error code of the calling thread's last failed call (errno here).
std::uint32_t LastError();
// Sets what LastError() reports (for the platform's own files).
void SetLastError(std::uint32_t error);
// True when `error` (a LastError()) says a file system has no room left
// for what was written, or the user's share of it is spent.
bool IsNoRoomError(std::uint32_t error);

// Opens a block device or a regular file. Read-only or read-write; the
// device is shared with other openers. Returns kInvalidHandle on failure and
// leaves the reason in LastError().
Handle OpenDevice(const std::string& path, bool readOnly);
void CloseDevice(Handle h);

// Opens the device or file behind `h` a second time, with the same access,
// for direct transfers, which move data between the medium and the caller's
// memory without passing through the system's cache. Such a handle takes
// ReadAt/WriteAt and CloseDevice; every buffer address, length and offset
// given to it must be a multiple of `*alignment`. kInvalidHandle when the file system or device
// cannot transfer directly. Writes through either handle are seen by reads
// through the other; SyncDevice on one pushes out what both wrote.
Handle ReopenDirect(Handle h, std::uint32_t* alignment);

// Positioned transfer of exactly `length` bytes at byte `offset`. Returns the
// number of bytes transferred: `length` on success, less on a short or failed
// transfer (LastError() says why).
std::uint32_t ReadAt(Handle h, void* buffer, std::uint32_t length, std::uint64_t offset);
std::uint32_t WriteAt(Handle h, const void* buffer, std::uint32_t length, std::uint64_t offset);

// Asks the system to start reading `length` bytes at `offset` into its
// cache, without waiting; a later read there is served from memory. Only a
// hint: nothing is reported.
void AdviseWillRead(Handle h, std::uint64_t offset, std::uint64_t length);

// Pushes written data to the medium.
bool SyncDevice(Handle h);

// Size of the device or file in bytes; false when it cannot be read.
bool DeviceSize(Handle h, std::uint64_t* bytes);

// Takes the device for exclusive use: refused when it is mounted anywhere or
// already held. Returns true on success; LastError() holds the reason
// (EBUSY for a mounted or held device).
bool LockDevice(Handle h);
void UnlockDevice(Handle h);

// The disk geometry the device reports (heads, sectors per track); false
// when it reports none (a file, a loop device, a disk without one).
bool ReportedGeometry(const std::string& path, std::uint32_t* heads, std::uint32_t* sectorsPerTrack);

// Asks the kernel to re-read the partition table of a whole disk (a file
// holding one: nothing to do, true).
bool RereadPartitionTable(Handle h);

// The logical sector size of the block device behind `h`; 512 for a file.
// 0 when it cannot be told.
std::uint32_t LogicalSectorBytes(Handle h);

// True when the block device or image file at `path` is mounted somewhere
// (kernel or FUSE mount), according to the process's mount table.
bool IsMounted(const std::string& path);

}  // namespace tav::platform
