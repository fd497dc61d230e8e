#include "ops/claims.h"

#include "ops/texts.h"

namespace tav::ops {

bool ClaimSource(const std::string& path, const std::string& role, Claims* claims, std::string* error) {
    if (!platform::MapStorage(path, &claims->source, error)) return false;
    const std::string use = platform::StorageInUse(claims->source, false);
    if (!use.empty()) {
        *error = texts::SourceInUse(role, path, use);
        return false;
    }
    claims->sourceHold = platform::StorageHold::Take(claims->source, false, error);
    return claims->sourceHold != nullptr;
}

bool ClaimDestination(const std::string& path, Claims* claims, std::string* error) {
    if (!platform::MapStorage(path, &claims->destination, error)) {
        *error += " (nothing was written)";
        return false;
    }
    if (platform::StorageOverlaps(claims->source, claims->destination)) {
        *error = texts::SharesStorage(path, claims->source.path);
        return false;
    }
    const std::string use = platform::StorageInUse(claims->destination, true);
    if (!use.empty()) {
        *error = texts::DestinationInUse(path, use);
        return false;
    }
    claims->destinationHold = platform::StorageHold::Take(claims->destination, true, error);
    if (claims->destinationHold == nullptr) {
        *error += " (nothing was written)";
        return false;
    }
    return true;
}

}  // namespace tav::ops
