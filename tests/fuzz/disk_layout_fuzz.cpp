// Fuzz target: a disk whose first sectors are the input, judged by the
// whole-disk table reader. A layout it accepts is one the renderer writes,
// and what is written reads back as the same layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "device/disk_layout.h"

namespace {

// The renderer places each EBR kLogicalGap sectors before its logical
// partition and the container around them; a table read from outside may
// have its EBRs closer, or reach past what 32 bits address once placed so.
bool EbrsFit(const tav::DiskLayout& l) {
    std::uint64_t first = UINT64_MAX, end = 0;
    bool any = false;
    for (std::size_t i = 0; i < l.partitions.size(); ++i) {
        const tav::DiskPartition& p = l.partitions[i];
        if (!p.logical) continue;
        any = true;
        if (p.firstSector <= tav::kLogicalGap) return false;
        if (i > 0 && l.partitions[i - 1].firstSector + l.partitions[i - 1].sectors > p.firstSector - tav::kLogicalGap)
            return false;
        first = std::min(first, p.firstSector - tav::kLogicalGap);
        end = std::max(end, p.firstSector + p.sectors);
    }
    return !any || end - first < 0x100000000ull;
}

bool Same(const tav::DiskPartition& a, const tav::DiskPartition& b) {
    return a.number == b.number && a.firstSector == b.firstSector && a.sectors == b.sectors &&
           a.typeGuid == b.typeGuid && a.uniqueGuid == b.uniqueGuid && a.attributes == b.attributes &&
           a.name == b.name && a.mbrType == b.mbrType && a.active == b.active && a.logical == b.logical;
}

bool Same(const tav::DiskLayout& a, const tav::DiskLayout& b) {
    if (a.style != b.style || a.diskSectors != b.diskSectors || a.bootCode != b.bootCode ||
        a.partitions.size() != b.partitions.size())
        return false;
    if (a.style == tav::TableStyle::kGpt &&
        (a.diskGuid != b.diskGuid || a.gptEntries != b.gptEntries || a.gptEntryBytes != b.gptEntryBytes))
        return false;
    if (a.style == tav::TableStyle::kMbr &&
        (a.mbrSignature != b.mbrSignature || a.extendedSlot != b.extendedSlot ||
         (a.extendedSlot >= 0 && a.extendedType != b.extendedType)))
        return false;
    for (std::size_t i = 0; i < a.partitions.size(); ++i)
        if (!Same(a.partitions[i], b.partitions[i])) return false;
    return true;
}

}  // namespace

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
    tav::DiskLayout layout;
    std::string why;
    if (!tav::ReadDiskLayout(read, sectors, &layout, &why)) {
        if (why.empty()) std::abort();  // every refusal says why
        return 0;
    }
    std::vector<tav::SectorWrite> writes;
    if (!tav::RenderDiskLayout(layout, &writes, &why)) {
        if (layout.style == tav::TableStyle::kGpt || EbrsFit(layout)) std::abort();
        return 0;
    }
    // The written sectors on an empty disk of the same size.
    std::map<std::uint64_t, std::array<std::uint8_t, 512>> written;
    for (const tav::SectorWrite& w : writes) {
        if (w.bytes.empty() || w.bytes.size() % 512 != 0 || w.lba >= sectors || w.bytes.size() / 512 > sectors - w.lba)
            std::abort();
        for (std::size_t i = 0; i < w.bytes.size() / 512; ++i)
            std::memcpy(written[w.lba + i].data(), w.bytes.data() + i * 512, 512);
    }
    auto reread = [&](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto it = written.find(lba + i);
            if (it == written.end())
                std::memset(out + i * 512ull, 0, 512);
            else
                std::memcpy(out + i * 512ull, it->second.data(), 512);
        }
        return true;
    };
    tav::DiskLayout again;
    if (!tav::ReadDiskLayout(reread, sectors, &again, &why) || !Same(layout, again)) std::abort();
    return 0;
}
