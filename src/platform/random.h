// Random bytes from the system, for identities a new table takes.
#pragma once

#include <cstddef>

namespace tav::platform {

// Fills `out` with `length` random bytes; false when the system gives none.
bool RandomBytes(void* out, std::size_t length);

}  // namespace tav::platform
