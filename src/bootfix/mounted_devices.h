// The drive letters of a copied Windows system. Windows remembers which
// letter belongs to which volume in the values "\DosDevices\X:" of its
// SYSTEM hive's MountedDevices key, each holding the volume's identity as
// Windows records it: on an MBR disk the disk signature (4 bytes at 0x1B8)
// and the partition's starting byte offset (8 bytes, little-endian); on a
// GPT disk "DMIO:ID:" and the partition's unique GUID as its entry stores
// it. The copy still names the source volume for its own letter: that
// letter is given the destination's identity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/offline_hive.h"

namespace tav {

// Where a partition lies, as Windows names it.
struct PartitionPlace {
    bool gpt = false;
    std::uint32_t diskSignature = 0;  // MBR: bytes 0x1B8-0x1BB of the disk
    std::uint64_t startBytes = 0;     // MBR: the partition's first byte on the disk
    std::array<std::uint8_t, 16> partitionGuid{};  // GPT: its unique GUID as the entry stores it
    std::array<std::uint8_t, 16> diskGuid{};       // GPT: the disk's GUID as the header stores it
};

// The place of the partition at `partitionPath`; false with the reason when
// it is no partition of a disk with an MBR or GPT.
bool FindPartitionPlace(const std::string& partitionPath, PartitionPlace* place, std::string* error);

// The identity MountedDevices records for the partition.
std::string VolumeIdentity(const PartitionPlace& place);

// In a MountedDevices value list: every letter value ("DosDevices" in its
// name) equal to `destination` is deleted, then the first letter value
// equal to `source` gets `destination`, its type kept. Volume-GUID values
// are never touched. True when a letter value named the source.
bool ReplaceDosDeviceValues(std::vector<platform::HiveValue>& values, const std::string& source,
                            const std::string& destination);

enum class LetterFixResult {
    kDone,
    kNotAPartition,     // the destination (or source) is no partition of a disk
    kNoSystem,          // no Windows/System32/config/SYSTEM on the destination
    kNoSourceIdentity,  // neither the source nor the copy's own system letter names a volume
    kUnreadable,        // a hive cannot be read, or the destination cannot be mounted
    kWriteFailed,       // the changed hive cannot be written (the old one stays)
};

struct LetterFix {
    LetterFixResult result = LetterFixResult::kDone;
    std::string text;  // what happened, in words
};

// Rewrites the letter map of the Windows copied onto `destination` (an
// unmounted NTFS partition). `source` is the partition it was copied from,
// or "" (a restore, an image file): then the copy's own value for its
// system letter (SystemRoot in its SOFTWARE hive) stands for the source.
// The hive is written to a new file and renamed over the old one, so a
// failure leaves it as it was.
LetterFix FixMountedDevices(const std::string& destination, const std::string& source);

}  // namespace tav
