// The drive table: which volume a drive letter names and which disk a disk
// number names. Volumes and disks are block devices or regular files.
#pragma once

#include <optional>
#include <string>

namespace tav::platform {

void BindDriveLetter(char16_t letter, const std::string& path);
void UnbindDriveLetter(char16_t letter);
std::optional<std::string> DriveLetterPath(char16_t letter);

// Disk numbers: bound by a caller (image files or chosen devices), else the
// position in the sorted list of the machine's disks (ListDisks).
void BindDiskNumber(int number, const std::string& path);
void UnbindDiskNumber(int number);
std::optional<std::string> DiskNumberPath(int number);

// The first free letter from C on, or 0 when all are taken.
char16_t FreeDriveLetter();

void ClearDriveTable();

}  // namespace tav::platform
