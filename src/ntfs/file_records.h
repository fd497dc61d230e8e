// A file's attributes wherever its records keep them: its base record and
// the extension records its $ATTRIBUTE_LIST names. A file with many names,
// streams or fragments, or a crowded directory, spills attributes over
// into extension records (its index root, its index allocation split into
// extents, its data's first extent). Read straight from the volume; every
// byte read is checked before it is used, and nothing is written.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

struct NtfsVolume;

struct FileRecords {
    // The base record first, then each extension record once, fix-ups
    // applied, every one in use.
    std::vector<std::vector<std::uint8_t>> records;
};

// Reads file record `base` (in use, a base record) and the extension records
// its attribute list names that belong to it (in use, their base reference
// `base`); one that cannot be read or belongs to another file is left out.
// False when the base record cannot be read or its list is malformed.
bool ReadFileRecords(NtfsVolume& v, std::uint64_t base, FileRecords* out);

// Every record of attribute `type` named `name` ("" unnamed; ASCII, compared
// exactly) in the file's records: a resident attribute's one, or each extent
// of a non-resident one.
std::vector<const std::uint8_t*> FindAttributeExtents(const FileRecords& file, std::uint32_t recordSize,
                                                      std::uint32_t type, const char* name);

// Of a non-resident attribute's extents, the one that begins it (first VCN
// 0), which alone holds its sizes; nullptr when none does.
const std::uint8_t* FirstExtent(const std::vector<const std::uint8_t*>& extents);

// `count` clusters from `vcn` of the non-resident attribute whose extents
// are `extents`, each range read through the extent whose VCNs cover it.
// False when a cluster is covered by none or cannot be read.
bool ReadExtentClusters(NtfsVolume& v, const std::vector<const std::uint8_t*>& extents, std::uint64_t vcn,
                        std::uint64_t count, std::uint8_t* buffer);

// The value of the attribute whose records are `extents`: a resident one's
// bytes, or a non-resident one's data up to its size. False when there is
// none, it is larger than `maxBytes` or cannot be read.
bool ReadAttributeValue(NtfsVolume& v, const std::vector<const std::uint8_t*>& extents, std::uint64_t maxBytes,
                        std::vector<std::uint8_t>* value);

}  // namespace tav
