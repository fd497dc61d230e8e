#include "ops/claims.h"

#include <algorithm>

#include "inventory/rescue_media.h"
#include "ops/texts.h"

namespace tav::ops {

namespace {

// Why `target` may not be written because it lies on the rescue media this
// system started from ("" when it does not, or the system did not start
// from one).
std::string OnRescueMedia(const platform::StorageMap& target) {
    const std::string id = RescueMediaId();
    if (id.empty()) return {};
    for (const std::string& disk : RescueMediaDisks(id)) {
        platform::StorageMap media;
        std::string why;
        if (!platform::MapStorage(disk, &media, &why))
            return "cannot tell whether " + target.path + " lies on " + disk +
                   ", the rescue media this system started from: " + why + " (nothing was written)";
        if (platform::StorageOverlaps(target, media)) return texts::OnRescueMedia(target.path, disk);
    }
    return {};
}

// The source, mapped into `claims`, is judged and held; `name` names it.
bool JudgeSource(const std::string& name, const std::string& role, Claims* claims, std::string* error) {
    const std::string use = platform::StorageInUse(claims->source, false);
    if (!use.empty()) {
        *error = texts::SourceInUse(role, name, use);
        return false;
    }
    claims->sourceHold = platform::StorageHold::Take(claims->source, false, error);
    return claims->sourceHold != nullptr;
}

// The destination, mapped into `claims`, is judged and held.
bool JudgeDestination(const std::string& name, Claims* claims, std::string* error) {
    if (platform::StorageOverlaps(claims->source, claims->destination)) {
        *error = texts::SharesStorage(name, claims->source.path);
        return false;
    }
    if (const std::string media = OnRescueMedia(claims->destination); !media.empty()) {
        *error = media;
        return false;
    }
    const std::string use = platform::StorageInUse(claims->destination, true);
    if (!use.empty()) {
        *error = texts::DestinationInUse(name, use);
        return false;
    }
    claims->destinationHold = platform::StorageHold::Take(claims->destination, true, error);
    if (claims->destinationHold == nullptr) {
        *error += " (nothing was written)";
        return false;
    }
    return true;
}

// How a stream is named in messages: with its device when it is one.
std::string StreamName(const std::string& name, const platform::StorageMap& map) {
    return map.blockDevice ? name + " (" + map.path + ")" : name;
}

}  // namespace

bool ClaimSource(const std::string& path, const std::string& role, Claims* claims, std::string* error) {
    return platform::MapStorage(path, &claims->source, error) && JudgeSource(path, role, claims, error);
}

bool ClaimDestination(const std::string& path, Claims* claims, std::string* error) {
    if (!platform::MapStorage(path, &claims->destination, error)) {
        *error += " (nothing was written)";
        return false;
    }
    return JudgeDestination(path, claims, error);
}

bool ClaimStreamSource(platform::Handle stream, const std::string& name, Claims* claims, std::string* error) {
    bool stored = false;
    if (!platform::MapDescriptor(stream, name, &claims->source, &stored, error)) return false;
    if (!stored) return true;
    const std::string named = StreamName(name, claims->source);
    // Never opened by its path: a destination is told it shares storage with the stream.
    claims->source.path = named;
    return JudgeSource(named, "image", claims, error);
}

bool ClaimStreamDestination(platform::Handle stream, const std::string& name, Claims* claims, std::string* error) {
    bool stored = false;
    if (!platform::MapDescriptor(stream, name, &claims->destination, &stored, error)) {
        *error += " (nothing was written)";
        return false;
    }
    return !stored || JudgeDestination(StreamName(name, claims->destination), claims, error);
}

namespace {

// True when every byte `target` reaches lies in what the destination's
// hold covers (its storage when it was claimed: an EFI system partition
// split off it since is still held through it).
bool WithinDestination(const platform::StorageMap& target, const Claims& claims) {
    return claims.destinationHold && platform::StorageContains(claims.destination, target);
}

}  // namespace

std::string TargetProblem(const platform::StorageMap& target, const Claims& claims) {
    if (platform::StorageOverlaps(target, claims.source))
        return target.path + " shares storage with " + claims.source.path + ", which this operation reads";
    for (const platform::StorageMap& read : claims.alsoRead)
        if (platform::StorageOverlaps(target, read))
            return target.path + " shares storage with " + read.path + ", which this operation reads";
    if (const std::string media = OnRescueMedia(target); !media.empty()) return media;
    if (target.path == claims.destination.path && !target.path.empty()) return {};
    if (!WithinDestination(target, claims) && platform::StorageOverlaps(target, claims.destination))
        return target.path + " reaches the destination " + claims.destination.path + " under another name";
    return platform::StorageInUse(target, true);
}

bool ClaimTarget(const platform::StorageMap& target, const Claims& claims, std::unique_ptr<platform::StorageHold>* hold,
                 std::string* error) {
    hold->reset();
    *error = TargetProblem(target, claims);
    if (!error->empty()) return false;
    if (target.path == claims.destination.path || WithinDestination(target, claims)) return true;
    *hold = platform::StorageHold::Take(target, true, error);
    return *hold != nullptr;
}

bool MapDiskStart(const std::string& disk, std::uint64_t bytes, platform::StorageMap* map, std::string* error) {
    if (!platform::MapStorage(disk, map, error)) return false;
    // A disk made of more than one piece (device-mapper, RAID) keeps them
    // whole: where its first bytes lie is not worked out here.
    if (map->pieces.size() == 1) {
        platform::StoragePiece& p = map->pieces.front();
        p.length = std::min(p.length, bytes);
    }
    return true;
}

}  // namespace tav::ops
