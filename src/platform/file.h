// Plain files written line by line (the log).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/device_io.h"

namespace tav::platform {

// Opens an existing regular file for appending, or creates it when
// `create` is set and it does not exist; a link, device or FIFO at `path`
// is not opened. kInvalidHandle on failure.
Handle OpenFile(const std::string& path, bool create);
void CloseFile(Handle h);
// Appends at the end of the file; true when every byte was written.
bool AppendToFile(Handle h, const void* data, std::uint32_t length);
bool FlushFile(Handle h);
bool FileSize(Handle h, std::uint64_t* bytes);

// Image files (made through platform/output_file.h): opened for reading,
// and read or written whole at an explicit position.
// Opens `path` for reading when it is a regular file (links followed);
// opening never waits on a FIFO, a terminal or a device. kInvalidHandle
// otherwise; LastError() says why (EINVAL when it is no regular file).
Handle OpenFileForReading(const std::string& path);
bool WriteFileAt(Handle h, const void* data, std::uint32_t length, std::uint64_t position);
// Two pieces written one after the other in one request.
bool WriteFileAt2(Handle h, const void* first, std::uint32_t firstLength, const void* second,
                  std::uint32_t secondLength, std::uint64_t position);
bool ReadFileAt(Handle h, void* data, std::uint32_t length, std::uint64_t position);
bool SyncFile(Handle h);
// Starts writing back a range already written, without waiting for it.
void StartWriteBack(Handle h, std::uint64_t position, std::uint64_t length);

// The process's standard input and output, for images streamed through a
// pipe ("-" on the command line).
Handle StandardInput();
Handle StandardOutput();
// Reads up to `length` bytes in order (a pipe: as many reads as it takes);
// the bytes read, fewer only at the stream's end; -1 on a read error.
std::int64_t ReadStream(Handle h, void* data, std::uint32_t length);
// The same, asking `stop` (when set) before each wait and every 100 ms
// while no byte comes: kStreamStopped once it says so, whatever was read.
inline constexpr std::int64_t kStreamStopped = -2;
std::int64_t ReadStream(Handle h, void* data, std::uint32_t length, const std::function<bool()>& stop);

// What a path names, following links.
enum class PathKind { kMissing, kRegular, kDirectory, kOther };
PathKind KindOfPath(const std::string& path);

}  // namespace tav::platform
