#pragma once

#include <cstdint>

namespace tav {

struct TransferRun;

// The writer of a backup: streams the ring into a .tvb image file. A backup
// that does not finish leaves no file.
void BackupWriteFileThread(TransferRun& run);

// Whole-length write or read at an explicit position: up to 10 attempts,
// 100 ms apart. 1 on success, 0 on failure.
int WriteFileRetry(std::intptr_t file, const void* data, std::uint32_t length, std::uint64_t position);
int ReadFileRetry(std::intptr_t file, void* data, std::uint32_t length, std::uint64_t position);

}  // namespace tav
