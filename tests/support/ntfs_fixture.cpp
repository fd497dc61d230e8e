/*
 * Builds NTFS test volumes once per geometry by running the fixture script, and parses ntfsinfo's
 * dump of each into expected attributes keyed by holding record and instance. GetNtfsFixture
 * caches results for the process; OwnCopy gives each process a private copy of an image in a
 * temporary folder.
 */
#include "support/ntfs_fixture.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "support/system.h"

#ifndef TAVOLIN_FIXTURE_DIR
#error TAVOLIN_FIXTURE_DIR must name the fixture cache
#endif
#ifndef TAVOLIN_FIXTURE_SCRIPT
#error TAVOLIN_FIXTURE_SCRIPT must name make_ntfs_volume.sh
#endif

namespace tavtest {
namespace {

// Base 0 takes both 0x-prefixed hex and decimal.
std::uint64_t Number(const std::string& s) { return std::stoull(s, nullptr, 0); }

// Parses line by line: a RECORD line starts a file, the flags line marks whether it is in use, a
// Dumping attribute line starts an attribute, and the tab-indented lines after it fill that
// attribute's fields and runs.
void ParseOracle(NtfsFixture& f) {
    std::ifstream in(f.dir + "/ntfsinfo.txt");
    std::string line;
    const std::regex recordRe(R"(^=== RECORD (\d+)$)");
    const std::regex attrRe(R"(^Dumping attribute \$\w+ \((0x[0-9a-f]+)\) from mft record (\d+) )");
    const std::regex runRe(R"(^\t\t\t(0x[0-9a-f]+)\t\t(0x[0-9a-f]+|<HOLE>)\t\t(0x[0-9a-f]+)$)");
    std::uint64_t inode = 0;
    bool inUse = false;
    OracleAttribute cur;
    bool have = false;
    // Stores the attribute being built only when its record is in use; emplace keeps the first of
    // duplicate keys.
    auto flush = [&] {
        if (have && inUse) f.attributes.emplace(std::make_pair(cur.record, cur.id), cur);
        have = false;
    };
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, recordRe)) {
            // Flushing before inUse is reset keeps the previous record's last attribute under that
            // record's own flag.
            flush();
            inode = Number(m[1]);
            inUse = false;
        } else if (line.rfind("MFT Record Flags:", 0) == 0) {
            inUse = line.find("IN_USE") != std::string::npos;
        } else if (std::regex_search(line, m, attrRe)) {
            flush();
            cur = OracleAttribute{};
            cur.inode = inode;
            cur.type = static_cast<std::uint32_t>(Number(m[1]));
            cur.record = Number(m[2]);
            have = true;
        } else if (have && line.find("\tResident:") == 0) {
            cur.nonResident = line.find("No") != std::string::npos;
        } else if (have && line.find("\tAttribute instance:") == 0) {
            cur.id = static_cast<std::uint16_t>(std::stoul(line.substr(line.find(':') + 1)));
        } else if (have && line.find("\tAttribute name:") == 0) {
            size_t a = line.find('\''), b = line.rfind('\'');
            cur.name = line.substr(a + 1, b - a - 1);
        } else if (have && line.find("\tAttribute flags:") == 0) {
            cur.flags = static_cast<std::uint16_t>(Number(line.substr(line.find("0x"))));
        } else if (have && line.find("\tData size:") == 0) {
            cur.dataSize = std::stoull(line.substr(line.find(':') + 1));
        } else if (have && line.find("\tAllocated size:") == 0) {
            cur.allocatedSize = std::stoull(line.substr(line.find(':') + 1));
        } else if (have && std::regex_match(line, m, runRe)) {
            OracleRun r;
            r.vcn = Number(m[1]);
            // Holes have no cluster, so lcn stays 0.
            r.hole = m[2] == "<HOLE>";
            r.lcn = r.hole ? 0 : Number(m[2]);
            r.length = Number(m[3]);
            cur.runs.push_back(r);
        }
    }
    flush();
}

}  // namespace

const NtfsFixture& GetNtfsFixture(std::uint32_t clusterBytes, std::uint32_t sectorBytes) {
    static std::mutex m;
    static std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<NtfsFixture>> made;
    std::lock_guard<std::mutex> g(m);
    // The slot is filled before the script runs, so a geometry that failed stays cached with an
    // empty image and is not built again; the mutex serialises builds across threads.
    auto& slot = made[{clusterBytes, sectorBytes}];
    if (slot) return *slot;
    slot = std::make_unique<NtfsFixture>();
    NtfsFixture& f = *slot;
    f.clusterBytes = clusterBytes;
    f.sectorBytes = sectorBytes;
    // 4096-byte clusters and 512-byte sectors give the folder c4096-s512 under the cache.
    f.dir = std::string(TAVOLIN_FIXTURE_DIR) + "/c" + std::to_string(clusterBytes) + "-s" + std::to_string(sectorBytes);
    if (Run({"bash", TAVOLIN_FIXTURE_SCRIPT, std::to_string(clusterBytes), f.dir, std::to_string(sectorBytes)}) != 0)
        return f;
    f.image = f.dir + "/volume.img";
    f.records = std::stoull(ReadFile(f.dir + "/records"));
    ParseOracle(f);
    return f;
}

std::string CopyImage(const NtfsFixture& f, const std::string& to) {
    std::filesystem::copy_file(f.image, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

const std::string& OwnCopy(const NtfsFixture& f) {
    static std::mutex m;
    static TempDir dir;
    static std::map<std::string, std::string> copies;
    std::lock_guard<std::mutex> g(m);
    std::string& copy = copies[f.image];
    // The name counts the key just inserted, so the first copy is 1.img; a fixture with an empty
    // image gets an empty copy.
    if (copy.empty() && !f.image.empty()) copy = CopyImage(f, dir / std::to_string(copies.size()) + ".img");
    return copy;
}

}  // namespace tavtest
