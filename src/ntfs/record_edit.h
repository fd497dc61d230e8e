// Changing a file record in memory: a non-resident attribute's run list
// and sizes. Records are in memory form (fix-ups applied).
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/runlist.h"

namespace tav {

enum class EditResult {
    kOk,
    kNotFound,     // no attribute with that identifier
    kResident,     // the attribute is resident: it has no run list
    kNoRoom,       // the new run list does not fit the record
    kMalformed,    // the record's attributes do not hold together
};

// Replaces the run list of attribute `attributeId` with `runs`; the
// attribute grows or shrinks to fit and the attributes behind it move.
// Nothing changes unless the result is kOk.
EditResult SetAttributeRuns(std::uint8_t* record, std::uint32_t recordSize, std::uint16_t attributeId,
                            const std::vector<DataRun>& runs);

// Sets the allocated, data and initialised sizes and the last VCN of a
// non-resident attribute found by type (unnamed).
EditResult SetAttributeSizes(std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type,
                             std::uint64_t allocated, std::uint64_t dataSize, std::uint64_t initialized,
                             std::uint64_t lastVcn);

// The identifier of the first unnamed attribute of `type`, or -1.
int AttributeIdOf(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t type);

}  // namespace tav
