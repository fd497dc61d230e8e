#include "bootfix/boot_stores.h"

#include <cstring>

#include "log/logger.h"
#include "platform/byte_order.h"
#include "platform/offline_hive.h"
#include "platform/paths.h"

namespace tav {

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

StoreEditResult EditBootStore(const std::string& store, const PartitionPlace& destination) {
    std::string error;
    auto hive = platform::OfflineHive::Open(store, true, &error);
    if (!hive) {
        Log().Less("EditBootStore: %s", error.c_str());
        return StoreEditResult::kUnreadable;
    }
    const std::string element = PartitionDeviceElement(destination);
    const std::string entry = std::string("Objects\\") + kLoaderEntry + "\\Elements\\";
    for (const char* type : {"11000001", "21000001"}) {
        const std::uint64_t key = hive->Find(entry + type);
        if (key == 0) {
            Log().Less("EditBootStore: %s has no %s%s", store.c_str(), entry.c_str(), type);
            return StoreEditResult::kNoLoader;
        }
        std::vector<platform::HiveValue> values = hive->Values(key);
        bool set = false;
        for (platform::HiveValue& v : values)
            if (v.name == "Element") {
                v.type = 3;  // REG_BINARY
                v.data = element;
                set = true;
            }
        if (!set) values.push_back(platform::HiveValue{"Element", 3, element});
        if (!hive->SetValues(key, values)) return StoreEditResult::kWriteFailed;
    }
    const std::string fresh = store + ".tavolin-new";
    platform::RemoveFile(fresh);
    if (!hive->WriteTo(fresh) || !platform::RenameFile(fresh, store)) {
        platform::RemoveFile(fresh);
        Log().Less("EditBootStore: %s cannot be written", store.c_str());
        return StoreEditResult::kWriteFailed;
    }
    Log().Less("Change BCD finish! %s", store.c_str());
    return StoreEditResult::kDone;
}

}  // namespace tav
