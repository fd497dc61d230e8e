// What an operation reads from and writes to, followed to the storage
// behind it and held from the first checks to the operation's end: a
// source shared (others may read it too), a destination alone. Any overlap
// between the two, whatever the paths are called, is refused, and so is a
// destination any part of which is mounted or held.
#pragma once

#include <memory>
#include <string>

#include "platform/storage.h"

namespace tav::ops {

struct Claims {
    platform::StorageMap source;
    platform::StorageMap destination;
    std::unique_ptr<platform::StorageHold> sourceHold;
    std::unique_ptr<platform::StorageHold> destinationHold;
    void Release() {
        destinationHold.reset();
        sourceHold.reset();
    }
};

// The source (a volume, or an image being restored): refused when a mount
// reaches it, since it could change while it is read.
bool ClaimSource(const std::string& path, const std::string& role, Claims* claims, std::string* error);

// The destination (a volume, or an existing image being replaced):
// refused when it shares storage with the source, when it is mounted or
// held, or when another Tavolin run holds it.
bool ClaimDestination(const std::string& path, Claims* claims, std::string* error);

}  // namespace tav::ops
