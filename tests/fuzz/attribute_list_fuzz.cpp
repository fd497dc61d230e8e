// Fuzz target: the records of a hostile volume (see fuzz_volume.h) loaded as
// a transfer loads them, and the attribute lists reachable from each record
// followed into the records and clusters they name. Every attribute copy
// the loader keeps must lie inside a record, and the lists must end however
// they loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_volume.h"
#include "ntfs/attribute.h"
#include "ntfs/ntfs_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const tavfuzz::VolumeFile file(tavfuzz::VolumeBytes(data, size));
    if (file.Path().empty()) return 0;
    tavfuzz::NoWaits noWaits;
    tavfuzz::ReusedVolume reused;
    tav::NtfsVolume& v = reused.Get();
    if (v.device.InitDiskPath(file.Path(), true) != 0) return 0;

    // The input's header byte 3 picks the loader's options.
    const std::uint8_t pick = size > 3 ? data[3] : 0;
    tav::RecordListOptions options;
    options.nonResidentOnly = pick & 1;
    options.skipUnused = pick & 2;
    std::uint64_t sectors = 0;
    if (tav::LoadRecordList(v, &sectors, options) != tav::NtfsStatus::kOk) return 0;
    for (const tav::MftRecord& rec : v.records)
        for (const tav::AttributeCopy& a : rec.attributes)
            if (a.size() < 0x18 || a.size() > v.recordSize || tav::AttributeLength(a.data()) != a.size()) std::abort();

    for (std::uint64_t number = 0; number < tavfuzz::kVolumeRecords; ++number) {
        tav::MftRecord into;
        tav::CollectAttributeLists(v, number, into);
        for (const tav::AttributeListEntry& e : into.attributeLists)
            if (e.list.size() > v.recordSize || e.recordNumber >= tavfuzz::kVolumeRecords) std::abort();
    }
    return 0;
}
