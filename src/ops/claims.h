// What an operation reads from and writes to, followed to the storage
// behind it and held from the first checks to the operation's end: a
// source shared (others may read it too), a destination alone. Any overlap
// between the two, whatever the paths are called, is refused, and so is a
// destination any part of which is mounted or held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/storage.h"

namespace tav::ops {

struct Claims {
    platform::StorageMap source;
    platform::StorageMap destination;
    // What the operation reads besides the source: the source disk's system
    // partition a boot set is taken from.
    std::vector<platform::StorageMap> alsoRead;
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

// The same for a stream this process was handed (standard input or
// output), named `name`: a file or block device behind it is judged and
// held as one given by its path would be, and `*stored` set; a pipe,
// socket or terminal holds no storage and passes with `*stored` false.
bool ClaimStreamSource(platform::Handle stream, const std::string& name, Claims* claims, std::string* error);
bool ClaimStreamDestination(platform::Handle stream, const std::string& name, Claims* claims, std::string* error);

// The boot repair writes places besides the destination: the disk's
// system partition, the first sector of an MBR disk (its boot code and
// active flag), the table of a GPT disk split for an EFI system partition.
// Each is claimed as a destination is before it is written.
//
// Why `target` may not be written, in words naming it; "" when it may. It
// may not share storage with anything the operation reads (its source,
// `alsoRead`), nor with the destination unless it lies within what the
// destination's hold covers (the destination by its own name, or an EFI
// system partition split off it), nor be mounted (any name reaching its
// bytes counts) or held exclusively by another program.
std::string TargetProblem(const platform::StorageMap& target, const Claims& claims);

// TargetProblem, then the target held alone in `hold` until that is
// destroyed; false with the reason. What the destination's hold covers
// needs no second hold: `hold` stays empty.
bool ClaimTarget(const platform::StorageMap& target, const Claims& claims, std::unique_ptr<platform::StorageHold>* hold,
                 std::string* error);

// The bytes of the whole disk `disk` that hold its table and boot code:
// its first `bytes`, the rest of the disk left out (its partitions are
// claimed on their own).
bool MapDiskStart(const std::string& disk, std::uint64_t bytes, platform::StorageMap* map, std::string* error);

}  // namespace tav::ops
