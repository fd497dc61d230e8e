// Fuzz target: a file record as read from a hostile volume. The record goes
// through the fix-ups, the attribute walk, run decoding, VCN mapping and
// the MFT walk; nothing may read outside the buffers, and every attribute
// the walk yields lies inside the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/directory_lookup.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
#include "ntfs/mft_walk.h"
#include "ntfs/runlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRecord = 1024;
    if (size < kRecord) return 0;
    // Exactly one record's bytes, so that reading past it is caught.
    std::vector<std::uint8_t> record(data, data + kRecord);
    tav::ApplyFixups(record.data(), kRecord);

    std::vector<tav::AttributeCopy> copies;
    tav::CopyAttributes(record.data(), kRecord, copies, false);
    // Every attribute the walk yields lies inside the record's bytes in
    // use, and so does a resident value inside its attribute.
    tav::AttributeCursor c = tav::FirstAttribute(record.data(), kRecord);
    std::size_t walked = 0;
    while (const std::uint8_t* a = tav::NextAttribute(c)) {
        const std::size_t at = static_cast<std::size_t>(a - record.data());
        const std::uint32_t length = tav::AttributeLength(a);
        if (c.limit > kRecord || at < 0x18 || length > c.limit - at) std::abort();
        const std::uint8_t* value = nullptr;
        std::uint32_t valueLength = 0;
        if (tav::ResidentValue(a, &value, &valueLength) && (value < a || valueLength > length - (value - a)))
            std::abort();
        ++walked;
    }
    if (walked != copies.size()) std::abort();
    tav::FindAttribute(record.data(), kRecord, tav::ntfs::kAttrTypeData);
    tav::FindAttribute(record.data(), kRecord, tav::ntfs::kAttrTypeAttributeList);

    std::vector<tav::DataRun> runs;
    for (const tav::AttributeCopy& a : copies) {
        bool malformed = false;
        tav::DecodeRuns(a.data(), runs, &malformed);
        std::uint64_t lcn = 0, left = 0;
        for (const tav::DataRun& r : runs) {
            tav::MapVcn(a.data(), r.vcn, &lcn, &left);
            tav::MapVcn(a.data(), r.vcn + r.length / 2, &lcn, &left);
        }
        tav::MapVcn(a.data(), 0, &lcn, &left);
    }

    // The walk over this record, as the reader would make it; the trailing
    // input bytes choose the cluster size.
    tav::MftRecord rec;
    rec.recordNumber = size > kRecord ? data[kRecord] % 16 : 42;
    rec.attributes = copies;
    std::vector<tav::MftRecord> list{rec};
    tav::NtfsGeometry g;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = 1u << (size > kRecord + 1 ? data[kRecord + 1] % 8 : 3);
    tav::MftWalk walk(list, g);
    tav::Extent x;
    for (int i = 0; i < 100000 && walk.Next(&x); ++i) {
        if (i % 7 == 3) walk.SkipRun();
    }

    tav::PrepareFixups(record.data(), kRecord);
    return 0;
}
