// The program's version, fixed when it is built: `git describe` of the
// source tree, else the project's version (cmake/version_info.cmake).
#pragma once

namespace tav {

const char* Version();

}  // namespace tav
