// tavolin disk …: the commands that take whole disks.
#pragma once

#include <string>
#include <vector>

namespace tav::app {

// The usage text of the disk commands.
extern const char* const kDiskUsage;

// `args`: what follows "disk" on the command line.
int CmdDisk(const std::vector<std::string>& args);

}  // namespace tav::app
