// Fuzz target: the first bytes of a hostile volume (boot sector, then
// whatever its $MFT cluster points into). The geometry is read and judged
// as opening a volume judges it, record 0 loaded, and a few records read
// through the cache and on their own, and hiberfil.sys looked for. A volume that opens must have the
// geometry the engine works in and $MFT's runs inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_volume.h"
#include "ntfs/boot_sector.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/hibernation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 512 || size > (1u << 20)) return 0;
    const tav::NtfsGeometry g = tav::ReadGeometry(data);
    (void)tav::IsNtfsBootSector(data);
    (void)tav::FileRecordSize(g);
    (void)tav::ClusterBytes(g);

    const tavfuzz::VolumeFile file(std::vector<std::uint8_t>(data, data + size));
    if (file.Path().empty()) return 0;
    tavfuzz::NoWaits noWaits;
    tavfuzz::ReusedVolume reused;
    tav::NtfsVolume& v = reused.Get();
    if (v.device.InitDiskPath(file.Path(), true) != 0 || tav::LoadMftRecordZero(v) != tav::NtfsStatus::kOk) return 0;
    const std::uint64_t cluster = tav::ClusterBytes(v.geometry);
    const std::uint64_t clusters = v.geometry.totalSectors / v.geometry.sectorsPerCluster;
    if (v.recordSize != 1024 || cluster < 512 || cluster > (2u << 20) || (cluster & (cluster - 1)) != 0) std::abort();
    for (const tav::DataRun& r : v.mftRuns)
        if (r.sparse || r.lcn > clusters || r.length > clusters - r.lcn) std::abort();
    std::vector<std::uint8_t> record(v.recordSize);
    for (std::uint64_t n = 0; n < 4 && n < tav::MftRecordCount(v); ++n) {
        tav::ReadRecordDirect(v, n, record.data());
        bool torn = false;
        tav::ReadRecord(v, n, true, &torn);
    }
    tav::IsHibernated(v);
    return 0;
}
