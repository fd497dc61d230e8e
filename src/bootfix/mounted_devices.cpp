/*
 * Gives the destination volume the drive letter that named the source in a copied Windows' SYSTEM
 * hive. FindPartitionPlace reads the disk's table and first sectors to learn the signature and
 * offset, or the GUIDs. VolumeIdentity turns that into the bytes MountedDevices stores.
 * FixMountedDevices mounts the destination and reaches the hive through a ConfinedTree. It swaps
 * the values with ReplaceDosDeviceValues and writes the hive back through PlaceFile. With no
 * source, SystemLetter reads SystemRoot from the SOFTWARE hive to find which value stands for the
 * source.
 */
#include "bootfix/mounted_devices.h"

#include <cctype>
#include <cstring>

#include "device/partition_table.h"
#include "device/sector_device.h"
#include "log/logger.h"
#include "platform/byte_order.h"
#include "platform/confined_tree.h"
#include "platform/disks.h"
#include "platform/temporary_mount.h"

namespace tav {
namespace {

// Any value whose name contains "DosDevices", such as "\DosDevices\C:", counts as a letter value.
bool IsLetterValue(const platform::HiveValue& v) { return v.name.find("DosDevices") != std::string::npos; }

// Each exit of FixMountedDevices passes through here, so every outcome leaves one log line.
LetterFix Outcome(LetterFixResult r, std::string text) {
    Log().Less("FixMountedDevices: %s", text.c_str());
    return LetterFix{r, std::move(text)};
}

// The copy's own system letter: the first character of SystemRoot in its
// SOFTWARE hive; 0 when there is none, and then `error` says why when a
// link stands in the way.
char SystemLetter(const platform::ConfinedTree& tree, std::string* error) {
    const std::string path = tree.FindIgnoringCase("Windows/System32/config/SOFTWARE", error);
    const auto file = path.empty() ? nullptr : tree.OpenFile(path, error);
    if (!file) return 0;
    // A SOFTWARE hive that will not open just yields 0; only link errors from the tree reach
    // `error`.
    std::string ignored;
    auto hive = platform::OfflineHive::Open(file->SystemPath(), false, &ignored);
    if (!hive) return 0;
    const std::uint64_t key = hive->Find("Microsoft\\Windows NT\\CurrentVersion");
    if (key == 0) return 0;
    for (const platform::HiveValue& v : hive->Values(key))
        if (v.name == "SystemRoot") {
            const std::string root = platform::HiveText(v.data);
            // "c:\Windows" gives 'C'. A value shorter than two characters, or without a colon, is
            // skipped and the search goes on.
            if (root.size() >= 2 && root[1] == ':') return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
        }
    return 0;
}

}  // namespace

bool FindPartitionPlace(const std::string& partitionPath, PartitionPlace* place, std::string* error) {
    PartitionOnDisk on;
    if (!ReadPartitionOnDisk(partitionPath, &on, error)) return false;
    const platform::PartitionOwner* owner = &on.owner;
    const std::vector<PartitionEntry>& table = on.table;
    // The MBR's signature and the GPT header (in LBA 1).
    SectorDevice disk;
    // Sector 0 and the one after it: bytes from 512 on are read as the GPT header, and 0x1B8 holds
    // the MBR signature.
    std::uint8_t head[1024];
    if (disk.InitDiskPath(owner->disk.devicePath, true) != kDeviceOk || disk.ReadPointData(head, sizeof head, 0) != sizeof head) {
        *error = "the partition table of " + owner->disk.devicePath + " cannot be read";
        return false;
    }
    for (const PartitionEntry& e : table) {
        // The table entry is matched to the partition by its start in 512-byte sectors; the first
        // match is used.
        if (e.AbsoluteStart() != owner->partition.start512) continue;
        place->gpt = e.kind == kGpt;
        place->startBytes = owner->partition.start512 * 512;
        place->diskSignature = Le32(head + 0x1B8);
        if (place->gpt) {
            // Bytes 0x10-0x1F of a GPT entry are copied raw, in the byte order the disk stores
            // them.
            std::memcpy(place->partitionGuid.data(), e.entry.data() + 0x10, 16);
            std::memcpy(place->diskGuid.data(), head + 512 + 0x38, 16);  // the GPT header in LBA 1
        }
        return true;
    }
    *error = "no entry of the partition table of " + owner->disk.devicePath + " starts where " + partitionPath + " does";
    return false;
}

std::string VolumeIdentity(const PartitionPlace& place) {
    if (place.gpt)
        return "DMIO:ID:" + std::string(reinterpret_cast<const char*>(place.partitionGuid.data()), place.partitionGuid.size());
    // 12 bytes, little-endian. Signature 0x12345678 at start 1048576 (sector 2048) gives 78 56 34
    // 12 then 00 00 10 00 00 00 00 00.
    std::uint8_t id[12];
    PutLe32(id, place.diskSignature);
    PutLe64(id + 4, place.startBytes);
    return std::string(reinterpret_cast<const char*>(id), sizeof id);
}

bool ReplaceDosDeviceValues(std::vector<platform::HiveValue>& values, const std::string& source,
                            const std::string& destination) {
    // Deleting first keeps the destination's identity from standing under a second letter once the
    // source's letter takes it. The deletions happen even when no value names the source and false
    // is returned.
    std::erase_if(values, [&](const platform::HiveValue& v) { return IsLetterValue(v) && v.data == destination; });
    for (platform::HiveValue& v : values)
        if (IsLetterValue(v) && v.data == source) {
            v.data = destination;
            return true;
        }
    return false;
}

LetterFix FixMountedDevices(const std::string& destination, const std::string& source) {
    std::string s, error;
    PartitionPlace place;
    if (!FindPartitionPlace(destination, &place, &error)) return Outcome(LetterFixResult::kNotAPartition, error);
    // Taken before `place` is reused for the source.
    const std::string d = VolumeIdentity(place);
    if (!source.empty()) {
        if (!FindPartitionPlace(source, &place, &error)) return Outcome(LetterFixResult::kNotAPartition, error);
        s = VolumeIdentity(place);
    }
    auto mount = platform::TemporaryMount::Ntfs(destination, &error);
    if (!mount) return Outcome(LetterFixResult::kUnreadable, error);
    // Everything inside the volume is reached without following a link (a
    // link there could lead anywhere on this machine); the tree goes before
    // the mount.
    const auto tree = platform::ConfinedTree::Open(mount->path(), &error);
    if (!tree) return Outcome(LetterFixResult::kUnreadable, error);
    const std::string system = tree->FindIgnoringCase("Windows/System32/config/SYSTEM", &error);
    // A non-empty `error` with no path means a link blocked the search. That is told apart from a
    // plain absence, which the next line reports.
    if (!error.empty()) return Outcome(LetterFixResult::kUnreadable, "on " + destination + ": " + error);
    if (system.empty()) return Outcome(LetterFixResult::kNoSystem, destination + " holds no Windows/System32/config/SYSTEM");
    const auto systemFile = tree->OpenFile(system, &error);
    if (!systemFile) return Outcome(LetterFixResult::kUnreadable, "on " + destination + ": " + error);
    auto hive = platform::OfflineHive::Open(systemFile->SystemPath(), true, &error);
    if (!hive) return Outcome(LetterFixResult::kUnreadable, "the registry hive " + system + " of " + destination + " cannot be opened");
    const std::uint64_t key = hive->Find("MountedDevices");
    if (key == 0) return Outcome(LetterFixResult::kUnreadable, "the copied SYSTEM hive has no MountedDevices key");
    std::vector<platform::HiveValue> values = hive->Values(key);
    if (s.empty()) {
        // No source partition: the copy's own system letter names it.
        const char letter = SystemLetter(*tree, &error);
        if (!error.empty()) return Outcome(LetterFixResult::kUnreadable, "on " + destination + ": " + error);
        const std::string name = std::string("\\DosDevices\\") + letter + ":";
        // With letter 'C' the value named "\DosDevices\C:" supplies the source identity. A letter
        // of 0 matches nothing, which leads to kNoSourceIdentity.
        for (const platform::HiveValue& v : values)
            if (letter != 0 && v.name == name) s = v.data;
        if (s.empty())
            return Outcome(LetterFixResult::kNoSourceIdentity, "the copy names no volume for its own system letter");
    }
    const bool named = ReplaceDosDeviceValues(values, s, d);
    // The values are set in the loaded hive first; PlaceFile then has the hive written into a
    // fresh file that takes the place of SYSTEM.
    if (!hive->SetValues(key, values) ||
        !tree->PlaceFile(system, [&](const std::string& fresh) { return hive->WriteTo(fresh); }, &error))
        return Outcome(LetterFixResult::kWriteFailed, "the copied SYSTEM hive cannot be written" + (error.empty() ? "" : ": " + error));
    // Also kDone when no letter named the source, since the destination's stale letters were still
    // removed and written.
    return Outcome(LetterFixResult::kDone, named ? "the copy's system letter now names " + destination
                                                : "no letter of the copy named the source; stale letters of " +
                                                      destination + " were removed");
}

}  // namespace tav
