#include "ntfs/hibernation.h"

#include <cstring>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/directory_lookup.h"
#include "ntfs/file_records.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace tav {
namespace {

constexpr char kFileName[] = "hiberfil.sys";
constexpr char kMarker[] = "hibr";

char Lower(std::uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The first bytes of the unnamed $DATA of file record `number`, found in
// its base record or an extension record its attribute list names.
bool ReadFirstBytes(NtfsVolume& v, std::uint64_t number, std::uint8_t* out, std::uint32_t count) {
    FileRecords file;
    if (!ReadFileRecords(v, number, &file)) return false;
    const auto data = FindAttributeExtents(file, v.recordSize, ntfs::kAttrTypeData, "");
    if (data.empty()) return false;
    if (!IsNonResident(data[0])) {
        const std::uint8_t* value = nullptr;
        std::uint32_t length = 0;
        if (!ResidentValue(data[0], &value, &length) || length < count) return false;
        std::memcpy(out, value, count);
        return true;
    }
    // Bytes past the initialized size read as zeros, whatever the clusters hold.
    const std::uint8_t* first = FirstExtent(data);
    if (first == nullptr || Le64(first + ntfs::kAttrRealSize) < count || Le64(first + ntfs::kAttrInitializedSize) < count)
        return false;
    std::vector<std::uint8_t> cluster(ClusterBytes(v.geometry));
    if (cluster.size() < count || !ReadExtentClusters(v, data, 0, 1, cluster.data())) return false;
    std::memcpy(out, cluster.data(), count);
    return true;
}

}  // namespace

bool IsHibernated(NtfsVolume& v) {
    const std::uint64_t number = FindInDirectory(v, kRootDirectoryRecord, kFileName);
    std::uint8_t first[sizeof kMarker - 1] = {};
    if (number == 0 || !ReadFirstBytes(v, number, first, sizeof first)) return false;
    for (std::size_t i = 0; i < sizeof first; ++i)
        if (Lower(first[i]) != kMarker[i]) return false;
    return true;
}

}  // namespace tav
