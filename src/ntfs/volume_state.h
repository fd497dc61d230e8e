// Whether a volume is in a state to be copied: its dirty flag (a check is
// due) and the agreement of $MFT's first records with $MFTMirr.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

struct NtfsVolume;

// The flags of $Volume's $VOLUME_INFORMATION; false when they cannot be read.
bool ReadVolumeFlags(NtfsVolume& v, std::uint16_t* flags);

// Changes the flags in $Volume's record (memory form); false when the record
// holds no resident $VOLUME_INFORMATION.
bool SetVolumeFlags(std::uint8_t* record, std::uint32_t recordSize, std::uint16_t flags);
bool GetVolumeFlags(const std::uint8_t* record, std::uint32_t recordSize, std::uint16_t* flags);

// Sets the dirty flag of the unmounted volume at `path`, in $MFT and in
// $MFTMirr alike; false when the volume cannot be opened or written.
bool MarkVolumeDirty(const std::string& path);

// "" when the records Windows keeps mirrored (the first four) agree in
// $MFTMirr and $MFT (the bytes in use of each record in use, after
// fix-ups); otherwise what differs.
std::string MirrorDisagreement(NtfsVolume& v);

}  // namespace tav
