// One loaded file record: its number, header facts and attribute copies.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/attribute.h"

namespace tav {

struct AttributeListEntry {
    AttributeCopy list;            // a copy of the $ATTRIBUTE_LIST attribute
    std::uint64_t recordNumber = 0;  // the record it was found in
};

struct MftRecord {
    std::uint64_t recordNumber = 0;
    std::uint32_t bytesInUse = 0;
    std::uint16_t flags = 0;
    std::uint64_t baseRecord = 0;  // 0 for a base record, else the base's reference
    std::vector<AttributeCopy> attributes;
    std::vector<AttributeListEntry> attributeLists;
};

}  // namespace tav
