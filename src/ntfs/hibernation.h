// Whether Windows left a volume hibernated (Fast Startup ends every
// shutdown so): the root directory's hiberfil.sys then begins with "hibr",
// in any case. Such a volume's state lives partly in that file, so a copy
// of it made now would be resumed from memory that no longer fits it.
#pragma once

namespace tav {

struct NtfsVolume;

// Looks hiberfil.sys up in the root directory's index and reads its first
// bytes, resident or not; nothing is written. `v` has its record zero
// loaded. False when the file is absent, empty, says anything else, or the
// directory or file cannot be read.
bool IsHibernated(NtfsVolume& v);

}  // namespace tav
