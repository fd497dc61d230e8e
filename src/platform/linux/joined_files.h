// The handles OpenImageParts gives: several regular files read as one.
// file.cpp asks here first for the calls such a handle accepts.
#pragma once

#include <cstdint>

#include "platform/device_io.h"

namespace tav::platform {

bool IsJoined(Handle h);
bool JoinedSize(Handle h, std::uint64_t* bytes);
bool JoinedRead(Handle h, void* data, std::uint32_t length, std::uint64_t position);
void JoinedClose(Handle h);

}  // namespace tav::platform
