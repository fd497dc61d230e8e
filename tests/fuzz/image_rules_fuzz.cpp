// Fuzz target: the rules of an image's run records, as a restore judges
// them one at a time. The input is an image in small: its cluster size
// (4 bytes), how many file records of its $MFT follow (2 bytes), those
// records (1024 bytes each, as on disk), the first sector of $Boot's data
// (512 bytes), then 40-byte run records to the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/image_format.h"
#include "engine/image_rules.h"
#include "ntfs/fixups.h"
#include "platform/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const std::uint32_t cluster = tav::Le32(data);
    const std::size_t count = tav::Le16(data + 4) % 128;
    std::size_t at = 6;
    if (size - at < count * 1024 + 512) return 0;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t i = 0; i < count; ++i, at += 1024) {
        records.emplace_back(data + at, data + at + 1024);
        if (tav::ApplyFixups(records.back().data(), 1024) != tav::FixupResult::kOk) records.back().clear();
    }
    // The boot sector in a buffer of its own, so that reading past it is caught.
    const std::vector<std::uint8_t> boot(data + at, data + at + 512);
    at += 512;
    const tav::RecordSource source = [&](std::uint64_t n) -> const std::uint8_t* {
        return n < records.size() && !records[n].empty() ? records[n].data() : nullptr;
    };
    tav::ImageRules rules(cluster);
    for (; size - at >= tav::kImageRecordBytes; at += tav::kImageRecordBytes) {
        tav::ImageExtentRecord r;
        if (!tav::DecodeImageRecord(data + at, &r) || !rules.TakeRecord(r)) return 0;
        if (!rules.JudgeRun(r, source, boot.data(), static_cast<std::uint32_t>(boot.size()))) return 0;
    }
    if (rules.Finish(source)) {
        // What passes holds together: runs apart and inside the volume.
        const std::vector<tav::JudgedExtent>& x = rules.Extents();
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].lcn + x[i].clusters > rules.VolumeClusters() || (i > 0 && x[i].lcn < x[i - 1].lcn + x[i - 1].clusters))
                __builtin_trap();
    }
    return 0;
}
