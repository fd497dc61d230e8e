/*
 * Edits a non-resident attribute of a file record held in memory form. SetAttributeRuns finds the
 * attribute by identifier with the attribute cursor, encodes the new run list with EncodeRuns and
 * shifts every byte behind the attribute so the record's bytes-in-use field stays consistent.
 * SetAttributeSizes overwrites the last VCN and the three size fields of the attribute found by
 * type. AttributeIdOf supplies the identifier that SetAttributeRuns expects. In both editing
 * functions every check runs before the first byte is written.
 */
#include "ntfs/record_edit.h"

#include <cstring>

#include "ntfs/attribute.h"
#include "ntfs/layout.h"

namespace tav {

EditResult SetAttributeRuns(std::uint8_t* record, std::uint32_t recordSize, std::uint16_t attributeId,
                            const std::vector<DataRun>& runs) {
    AttributeCursor c = FirstAttribute(record, recordSize);
    std::uint8_t* target = nullptr;
    while (const std::uint8_t* a = NextAttribute(c)) {
        if (AttributeId(a) == attributeId) {
            target = const_cast<std::uint8_t*>(a);
            break;
        }
    }
    // If the walk ended without a match, a cursor that stopped on a broken layout reports
    // kMalformed instead of kNotFound.
    if (target == nullptr) return c.malformed ? EditResult::kMalformed : EditResult::kNotFound;
    if (!IsNonResident(target)) return EditResult::kResident;

    const std::vector<std::uint8_t> pairs = EncodeRuns(runs);
    const std::uint32_t oldLength = AttributeLength(target);
    const std::uint32_t runsAt = Le16(target + ntfs::kAttrRunsOffset);
    // The new length is the runs offset plus the pair bytes, rounded up to a multiple of 8. For
    // example, runsAt 64 and 5 pair bytes give (64 + 5 + 7) & ~7 = 72.
    const std::uint32_t newLength = static_cast<std::uint32_t>((runsAt + pairs.size() + 7) & ~std::size_t{7});
    const std::uint32_t inUse = Le32(record + ntfs::kRecBytesInUse);
    // Capped at recordSize so that a header claiming more space cannot let the tail move past the
    // buffer.
    const std::uint32_t allocated = std::min(Le32(record + ntfs::kRecBytesAllocated), recordSize);
    // For example, with inUse 400, oldLength 72 and newLength 80, the result is 408, which must
    // not exceed allocated.
    const std::uint32_t newInUse = inUse - oldLength + newLength;
    if (newInUse > allocated) return EditResult::kNoRoom;

    // Move what follows the attribute (the end marker included), then write
    // the new pairs and zero the padding.
    std::uint8_t* tail = target + oldLength;
    const std::size_t tailBytes = record + inUse - tail;
    // memmove is used because the source and destination overlap whether the attribute grows or
    // shrinks.
    std::memmove(target + newLength, tail, tailBytes);
    std::memset(target + runsAt, 0, newLength - runsAt);
    std::memcpy(target + runsAt, pairs.data(), pairs.size());
    PutLe32(target + ntfs::kAttrLength, newLength);
    PutLe32(record + ntfs::kRecBytesInUse, newInUse);
    // After a shrink, the bytes between the new and old ends of use still hold a stale copy of the
    // tail, so they are zeroed.
    if (newInUse < inUse) std::memset(record + newInUse, 0, inUse - newInUse);
    return EditResult::kOk;
}

EditResult SetAttributeSizes(std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type,
                             std::uint64_t allocated, std::uint64_t dataSize, std::uint64_t initialized,
                             std::uint64_t lastVcn) {
    std::uint8_t* a = const_cast<std::uint8_t*>(FindAttribute(record, recordSize, type));
    if (a == nullptr) return EditResult::kNotFound;
    if (!IsNonResident(a)) return EditResult::kResident;
    PutLe64(a + ntfs::kAttrLastVcn, lastVcn);
    PutLe64(a + ntfs::kAttrAllocatedSize, allocated);
    PutLe64(a + ntfs::kAttrRealSize, dataSize);
    PutLe64(a + ntfs::kAttrInitializedSize, initialized);
    return EditResult::kOk;
}

int AttributeIdOf(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type) {
    const std::uint8_t* a = FindAttribute(record, recordSize, type);
    return a ? AttributeId(a) : -1;
}

}  // namespace tav
