// Fuzz target: raw mapping pairs inside a non-resident attribute whose
// length ends exactly where the input does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/layout.h"
#include "ntfs/runlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // The attribute's length is its 0x40-byte header plus the input, so the mapping pairs end
    // exactly where the attribute does.
    const std::size_t length = 0x40 + size;
    std::vector<std::uint8_t> attr(length, 0);
    tav::PutLe32(attr.data(), tav::ntfs::kAttrTypeData);
    tav::PutLe32(attr.data() + 4, static_cast<std::uint32_t>(length));
    // Byte 8 marks the attribute non-resident, and offset 0x20 places its mapping pairs at 0x40.
    attr[8] = 1;
    tav::PutLe64(attr.data() + 0x18, ~0ull);
    tav::PutLe16(attr.data() + 0x20, 0x40);
    if (size) std::memcpy(attr.data() + 0x40, data, size);
    std::vector<tav::DataRun> runs;
    bool malformed = false;
    tav::DecodeRuns(attr.data(), runs, &malformed);
    std::uint64_t lcn = 0, left = 0, vcn = 0;
    // The VCN adds up the run lengths, so each call maps a run's first cluster, and the final call
    // maps one cluster past every run.
    for (const tav::DataRun& r : runs) {
        tav::MapVcn(attr.data(), vcn, &lcn, &left);
        vcn += r.length;
    }
    tav::MapVcn(attr.data(), vcn, &lcn, &left);
    return 0;
}
