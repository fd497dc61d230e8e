/*
 * Builds partition device elements and edits boot configuration stores, which are opened as
 * offline hives through a ConfinedTree. EditBootStore sets both device elements of the loader
 * entry to one destination element. RepointBootStore instead searches every device element of
 * every object and swaps only the partition parts that match a Repoint's source. Both change
 * values in the open hive and write it back through WriteBeside only once every edit has
 * succeeded.
 */
#include "bootfix/boot_stores.h"

#include <cstdlib>
#include <cstring>

#include "log/logger.h"
#include "platform/byte_order.h"
#include "platform/offline_hive.h"

namespace tav {

// Starts from 88 zero bytes, so whatever the layout leaves unset stays zero. For an MBR partition
// at byte 1048576, bytes 0x20-0x27 hold that number little-endian and 0x34 holds 1; for GPT both
// GUIDs are copied as stored.
std::string PartitionDeviceElement(const PartitionPlace& place) {
    std::uint8_t e[88] = {};
    PutLe32(e + 0x10, 6);
    PutLe32(e + 0x18, 0x48);
    if (place.gpt) {
        std::memcpy(e + 0x20, place.partitionGuid.data(), 16);
        PutLe32(e + 0x34, 0);
        std::memcpy(e + 0x38, place.diskGuid.data(), 16);
    } else {
        PutLe64(e + 0x20, place.startBytes);
        PutLe32(e + 0x34, 1);
        PutLe32(e + 0x38, place.diskSignature);
    }
    return std::string(reinterpret_cast<const char*>(e), sizeof e);
}

namespace {

// Every partition device inside the element `e` (its type, 6, 0x10 bytes
// before the partition) naming `m.from` is made to name `m.to`; true when
// one did.
bool ReplacePartition(std::string& e, const Repoint& m) {
    // The 0x28 bytes from 0x20 end at 0x48 and span the partition, the table style and the disk,
    // so a match needs all three to agree.
    const std::string from = PartitionDeviceElement(m.from).substr(0x20, 0x28);
    const std::string to = PartitionDeviceElement(m.to).substr(0x20, 0x28);
    bool replaced = false;
    for (std::size_t at = e.find(from); at != std::string::npos; at = e.find(from, at + from.size())) {
        // Matching bytes without type 6 sitting 0x10 bytes before them are not a partition device
        // and are skipped. Since `to` is as long as `from`, later positions still hold after a
        // replacement.
        if (at < 0x10 || Le32(reinterpret_cast<const std::uint8_t*>(e.data()) + at - 0x10) != 6) continue;
        e.replace(at, to.size(), to);
        replaced = true;
    }
    return replaced;
}

// The store `store` of `tree` opened as a hive; null with the reason.
std::unique_ptr<platform::OfflineHive> OpenStore(platform::ConfinedTree& tree, const std::string& store, std::string* error) {
    // The file is reached through the tree, without following links, before its system path is
    // opened as a hive.
    const auto file = tree.OpenFile(store, error);
    return file ? platform::OfflineHive::Open(file->SystemPath(), true, error) : nullptr;
}

bool WriteBeside(platform::OfflineHive& hive, platform::ConfinedTree& tree, const std::string& store) {
    std::string error;
    // PlaceFile gives the hive a fresh file to write into; a failure is logged and becomes
    // kWriteFailed in the callers.
    if (tree.PlaceFile(store, [&](const std::string& fresh) { return hive.WriteTo(fresh); }, &error)) return true;
    Log().Less("the boot store %s cannot be written: %s", store.c_str(), error.c_str());
    return false;
}

}  // namespace

StoreEditResult RepointBootStore(platform::ConfinedTree& tree, const std::string& store, const std::vector<Repoint>& moves,
                                 int* changed) {
    *changed = 0;
    std::string error;
    auto hive = OpenStore(tree, store, &error);
    if (!hive) return StoreEditResult::kUnreadable;
    const std::uint64_t objects = hive->Find("Objects");
    if (objects == 0) return StoreEditResult::kNoLoader;
    for (const auto& [object, objectKey] : hive->Children(objects)) {
        const std::uint64_t elements = hive->Find("Objects\\" + object + "\\Elements");
        if (elements == 0) continue;
        for (const auto& [type, elementKey] : hive->Children(elements)) {
            // Subkey names are hex type codes: "11000001" parses to 0x11000001, whose bits 24-27
            // are 1, so it is a device element. A name that is not hex parses to 0 and is skipped.
            const unsigned long code = std::strtoul(type.c_str(), nullptr, 16);
            if (((code >> 24) & 0xF) != 1) continue;  // not a device element
            std::vector<platform::HiveValue> values = hive->Values(elementKey);
            bool edited = false;
            for (platform::HiveValue& v : values) {
                if (v.name != "Element") continue;
                // The partition may be the element's own device or one
                // nested in it (a ramdisk's, whose image lies on it).
                for (const Repoint& m : moves) edited = ReplacePartition(v.data, m) || edited;
            }
            // An element counts once in `changed`, however many moves or values matched in it.
            if (edited) {
                if (!hive->SetValues(elementKey, values)) return StoreEditResult::kWriteFailed;
                ++*changed;
            }
        }
    }
    // With nothing changed, the store file is left as it was.
    if (*changed == 0) return StoreEditResult::kDone;
    return WriteBeside(*hive, tree, store) ? StoreEditResult::kDone : StoreEditResult::kWriteFailed;
}

StoreEditResult EditBootStore(const std::string& store, const PartitionPlace& destination) {
    const std::size_t slash = store.rfind('/');
    std::string error;
    // The path is split at its last slash: "/mnt/Boot/BCD" opens the tree "/mnt/Boot/" and edits
    // "BCD", while a bare name is looked for in ".".
    const auto tree = platform::ConfinedTree::Open(slash == std::string::npos ? "." : store.substr(0, slash + 1), &error);
    if (!tree) return StoreEditResult::kUnreadable;
    return EditBootStore(*tree, slash == std::string::npos ? store : store.substr(slash + 1), destination);
}

StoreEditResult EditBootStore(platform::ConfinedTree& tree, const std::string& store, const PartitionPlace& destination) {
    std::string error;
    auto hive = OpenStore(tree, store, &error);
    if (!hive) {
        Log().Less("EditBootStore: %s: %s", store.c_str(), error.c_str());
        return StoreEditResult::kUnreadable;
    }
    const std::string element = PartitionDeviceElement(destination);
    const std::string entry = std::string("Objects\\") + kLoaderEntry + "\\Elements\\";
    for (const char* type : {"11000001", "21000001"}) {
        const std::uint64_t key = hive->Find(entry + type);
        // A missing element ends the edit as kNoLoader before WriteBeside runs.
        if (key == 0) {
            Log().Less("EditBootStore: %s has no %s%s", store.c_str(), entry.c_str(), type);
            return StoreEditResult::kNoLoader;
        }
        std::vector<platform::HiveValue> values = hive->Values(key);
        bool set = false;
        // Every value named "Element" becomes the element as REG_BINARY; a key without one has it
        // appended.
        for (platform::HiveValue& v : values)
            if (v.name == "Element") {
                v.type = 3;  // REG_BINARY
                v.data = element;
                set = true;
            }
        if (!set) values.push_back(platform::HiveValue{"Element", 3, element});
        if (!hive->SetValues(key, values)) return StoreEditResult::kWriteFailed;
    }
    if (!WriteBeside(*hive, tree, store)) {
        Log().Less("EditBootStore: %s cannot be written", store.c_str());
        return StoreEditResult::kWriteFailed;
    }
    Log().Less("Change BCD finish! %s", store.c_str());
    return StoreEditResult::kDone;
}

}  // namespace tav
