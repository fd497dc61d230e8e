// Fuzz target: the clear bytes of a disk image's head or index, and its
// trailer, as a hostile image gives them. Whatever decodes encodes back to
// exactly the bytes it came from (so nothing a reader takes is lost or
// made up), and a head taken holds what its judge promises: areas ascending
// and apart inside the disk, clear of every partition, one entry for each
// partition of its table naming that partition's place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk_image.h"

namespace {

void CheckHead(const std::uint8_t* data, std::size_t size) {
    tav::DiskImageHead head;
    std::string problem;
    if (!tav::DecodeDiskHead(data, size, &head, &problem)) {
        if (problem.empty()) __builtin_trap();  // every refusal says why
        return;
    }
    const std::vector<std::uint8_t> again = tav::EncodeDiskHead(head);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    std::uint64_t end = 0;
    for (const tav::SectorWrite& a : head.areas) {
        if (a.bytes.empty() || a.bytes.size() % 512 != 0 || a.lba < end) __builtin_trap();
        end = a.lba + a.bytes.size() / 512;
        if (end > head.diskBytes / 512) __builtin_trap();
        for (const tav::DiskPartition& p : head.layout.partitions)
            if (a.lba < p.firstSector + p.sectors && p.firstSector < end) __builtin_trap();
    }
    if (head.partitions.size() != head.layout.partitions.size()) __builtin_trap();
    for (std::size_t i = 0; i < head.partitions.size(); ++i) {
        const tav::DiskImagePartition& e = head.partitions[i];
        const tav::DiskPartition& p = head.layout.partitions[i];
        if (e.number != p.number || e.firstByte != p.firstSector * 512 || e.bytes != p.Bytes() ||
            e.usedBytes > e.bytes || e.minBytes > e.bytes || e.firstByte + e.bytes > head.diskBytes)
            __builtin_trap();
    }
}

void CheckIndex(const std::uint8_t* data, std::size_t size) {
    tav::DiskImageIndex index;
    std::string problem;
    if (!tav::DecodeDiskIndex(data, size, &index, &problem)) {
        if (problem.empty()) __builtin_trap();
        return;
    }
    const std::vector<std::uint8_t> again = tav::EncodeDiskIndex(index);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    std::uint64_t end = index.headBytes;
    for (const tav::DiskImageSection& s : index.sections) {
        if (s.at != end || s.number < 1 || s.bytes == 0) __builtin_trap();
        end = s.at + s.bytes;
        if (end < s.at) __builtin_trap();
    }
}

void CheckTrailer(const std::uint8_t* data, std::size_t size) {
    if (size < tav::kDiskTrailerBytes) return;
    std::uint64_t at = 0, length = 0;
    if (!tav::DecodeDiskTrailer(data, &at, &length)) return;
    const auto again = tav::EncodeDiskTrailer(at, length);
    if (std::memcmp(again.data(), data, again.size()) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copied, so that a read past the input is caught however it is made.
    const std::vector<std::uint8_t> bytes(data, data + size);
    CheckHead(bytes.data(), bytes.size());
    CheckIndex(bytes.data(), bytes.size());
    CheckTrailer(bytes.data(), bytes.size());
    return 0;
}
