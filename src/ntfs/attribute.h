// Walking the attributes of a file record, bounded by the record.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

// A walk over one record's attributes. Every attribute it yields lies whole
// inside the record's bytes in use, and its header fits its own length.
struct AttributeCursor {
    const std::uint8_t* record = nullptr;
    std::uint32_t limit = 0;  // min(bytes in use, record size)
    std::uint32_t position = 0;
    bool malformed = false;  // set when the walk stopped on a bad attribute
};

AttributeCursor FirstAttribute(const std::uint8_t* record, std::uint32_t recordSize);
// The next attribute, or nullptr at the end marker or on a malformed one
// (then cursor.malformed is set).
const std::uint8_t* NextAttribute(AttributeCursor& cursor);

// The first unnamed attribute of `type`, or nullptr.
const std::uint8_t* FindAttribute(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type);

using AttributeCopy = std::vector<std::uint8_t>;

// Appends a copy of each attribute (all, or the non-resident ones) in
// record order. False when the record's attribute chain is malformed.
bool CopyAttributes(const std::uint8_t* record, std::uint32_t recordSize, std::vector<AttributeCopy>& out,
                    bool nonResidentOnly);

// Header fields of an attribute (one that a cursor yielded or a copy).
std::uint32_t AttributeType(const std::uint8_t* attr);
std::uint32_t AttributeLength(const std::uint8_t* attr);
bool IsNonResident(const std::uint8_t* attr);
std::uint16_t AttributeId(const std::uint8_t* attr);
std::uint8_t AttributeNameLength(const std::uint8_t* attr);

}  // namespace tav
