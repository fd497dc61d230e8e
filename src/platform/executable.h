// What an executable file asks of the system to start.
#pragma once

#include <string>

namespace tav::platform {

// The program interpreter (the dynamic loader) an ELF file names, "" for a
// static program or a file that is not ELF.
std::string ProgramInterpreter(const std::string& path);

}  // namespace tav::platform
