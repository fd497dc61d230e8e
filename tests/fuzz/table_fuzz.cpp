// Fuzz target: a disk whose first sectors are the input, read through the
// partition-table parser (MBR, EBR chain, GPT). A table read whole names
// no partition outside the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 512 || size > 64 * 512) return 0;
    std::vector<std::uint8_t> disk(data, data + size);
    // The disk claims more sectors than the input holds: reads past the
    // input fail, as reads past a short device would.
    const std::uint64_t sectors = size / 512 + (data[0] & 0x0F) * 1000;
    auto read = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        if (lba > disk.size() / 512 || count > disk.size() / 512 - lba) return false;
        std::memcpy(out, disk.data() + lba * 512, count * 512ull);
        return true;
    };
    std::vector<tav::PartitionEntry> list;
    const int code = tav::ParsePartitionTable(read, sectors, list);
    for (const tav::PartitionEntry& e : list) {
        (void)e.GptName();
        if (code != tav::kTableOk && code != tav::kTableGpt) continue;
        // A table taken whole names nothing outside the disk.
        if (e.kind == tav::kGpt && (e.FirstLba() > e.LastLba() || e.LastLba() >= sectors)) std::abort();
        if (e.kind == tav::kLogical && (e.tableLba >= sectors || (e.Type() != 0 && e.AbsoluteStart() + e.SectorCount() > sectors)))
            std::abort();
        if (e.kind == tav::kPrimary && e.Type() != 0 && std::uint64_t{e.StartLba()} + e.SectorCount() > sectors)
            std::abort();
    }
    return 0;
}
