// Test NTFS volumes made by mkntfs and filled through ntfs-3g, and
// ntfs-3g's own account of their attributes (ntfsinfo).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavtest {

struct OracleRun {
    std::uint64_t vcn = 0;
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;
    bool hole = false;
};

struct OracleAttribute {
    std::uint64_t inode = 0;   // the file the attribute belongs to
    std::uint64_t record = 0;  // the record that holds it
    std::uint32_t type = 0;
    std::uint16_t id = 0;
    std::string name;
    bool nonResident = false;
    std::uint16_t flags = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    std::vector<OracleRun> runs;
};

struct NtfsFixture {
    std::string dir;
    std::string image;
    std::uint32_t clusterBytes = 0;
    std::uint32_t sectorBytes = 0;
    std::uint64_t records = 0;  // $MFT data size / record size, as ntfsinfo reports it
    // Attributes of every record in use, keyed by (holding record, instance).
    std::map<std::pair<std::uint64_t, std::uint16_t>, OracleAttribute> attributes;
};

// Builds (or reuses) the fixture volume with this geometry. Empty `image`
// when it could not be made.
const NtfsFixture& GetNtfsFixture(std::uint32_t clusterBytes, std::uint32_t sectorBytes = 512);

// A scratch copy of a fixture's image that a test may damage.
std::string CopyImage(const NtfsFixture& f, const std::string& to);

// This process's own copy of a fixture's image, made once and removed at
// exit. The shared file is mounted now and then by other test processes (to
// compare content), and Tavolin refuses a source that is mounted: a test
// that hands the volume to Tavolin, or mounts it, takes this copy.
const std::string& OwnCopy(const NtfsFixture& f);

}  // namespace tavtest
