/*
 * Walks the attribute headers of an NTFS file record without reading past the record.
 * FirstAttribute bounds a cursor by the smaller of the record's bytes-in-use field and its buffer
 * size. NextAttribute checks each header against that bound before yielding it, then advances by
 * the header's length. Once the cursor is marked malformed it yields nothing more. FindAttribute
 * and CopyAttributes are loops over the cursor.
 */
#include "ntfs/attribute.h"

#include <algorithm>

#include "ntfs/layout.h"

namespace tav {

std::uint32_t AttributeType(const std::uint8_t* attr) { return Le32(attr + ntfs::kAttrType); }
std::uint32_t AttributeLength(const std::uint8_t* attr) { return Le32(attr + ntfs::kAttrLength); }
bool IsNonResident(const std::uint8_t* attr) { return attr[ntfs::kAttrNonResident] == 1; }
std::uint16_t AttributeId(const std::uint8_t* attr) { return Le16(attr + ntfs::kAttrId); }
std::uint8_t AttributeNameLength(const std::uint8_t* attr) { return attr[ntfs::kAttrNameLength]; }

AttributeCursor FirstAttribute(const std::uint8_t* record, std::uint32_t recordSize) {
    AttributeCursor c;
    c.record = record;
    // Taking the minimum stops an oversized bytes-in-use field from stretching the walk past the
    // buffer.
    c.limit = std::min(Le32(record + ntfs::kRecBytesInUse), recordSize);
    c.position = Le16(record + ntfs::kRecFirstAttribute);
    // A first-attribute offset below 0x18, or at or past the limit, marks the walk malformed
    // before it starts.
    if (c.position < 0x18 || c.position >= c.limit) c.malformed = true;
    return c;
}

const std::uint8_t* NextAttribute(AttributeCursor& c) {
    if (c.malformed) return nullptr;
    const std::uint32_t pos = c.position;
    // Four bytes must remain to read the type, even when that type is the end marker.
    if (pos + 4 > c.limit) {
        c.malformed = true;  // no end marker inside the bytes in use
        return nullptr;
    }
    const std::uint8_t* a = c.record + pos;
    if (AttributeType(a) == ntfs::kAttrTypeEnd) return nullptr;
    // The length is read only when the 16-byte common header fits. Otherwise it is 0, and the flag
    // is set to 2 so the check below fails; a zero length would otherwise never advance the walk.
    const std::uint32_t len = pos + 16 <= c.limit ? AttributeLength(a) : 0;
    const std::uint8_t flag = len ? a[ntfs::kAttrNonResident] : 2;
    const std::uint32_t header = flag == 1 ? ntfs::kAttrNonResidentHeader : ntfs::kAttrResidentHeader;
    // The length must be a multiple of 8, hold the header for this residency, and stay inside the
    // limit. Example: at 0x38 with a limit of 0x1A0, a length of 0x60 passes, while 0x170 exceeds
    // the 0x168 bytes left and fails.
    bool ok = len >= header && (len & 7) == 0 && len <= c.limit - pos && flag <= 1;
    if (ok) {
        const std::uint32_t nameEnd = Le16(a + ntfs::kAttrNameOffset) + 2u * AttributeNameLength(a);
        if (AttributeNameLength(a) != 0 && nameEnd > len) ok = false;
        if (flag == 0 &&
            static_cast<std::uint64_t>(Le16(a + ntfs::kAttrValueOffset)) + Le32(a + ntfs::kAttrValueLength) > len)
            ok = false;
        if (flag == 1 && Le16(a + ntfs::kAttrRunsOffset) > len) ok = false;
    }
    if (!ok) {
        c.malformed = true;
        return nullptr;
    }
    c.position = pos + len;
    return a;
}

const std::uint8_t* FindAttribute(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type) {
    AttributeCursor c = FirstAttribute(record, recordSize);
    while (const std::uint8_t* a = NextAttribute(c))
        if (AttributeType(a) == type && AttributeNameLength(a) == 0) return a;
    return nullptr;
}

bool CopyAttributes(const std::uint8_t* record, std::uint32_t recordSize, std::vector<AttributeCopy>& out,
                    bool nonResidentOnly) {
    AttributeCursor c = FirstAttribute(record, recordSize);
    while (const std::uint8_t* a = NextAttribute(c)) {
        if (nonResidentOnly && !IsNonResident(a)) continue;
        out.emplace_back(a, a + AttributeLength(a));
    }
    // On false, `out` still holds the attributes copied before the bad one.
    return !c.malformed;
}

}  // namespace tav
