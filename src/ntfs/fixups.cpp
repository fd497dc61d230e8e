/*
 * Applies and prepares NTFS update-sequence fix-ups in place. The last two bytes of each 512-byte
 * block are swapped with a slot in the update-sequence array, whose first two bytes hold the
 * sequence number. Both functions first check the array's position through ArrayFits and leave the
 * record untouched when it does not fit.
 */
#include "ntfs/fixups.h"

#include "ntfs/layout.h"

namespace tav {
namespace {

// The array's place and size, checked against the record: n - 1 blocks of
// 512 bytes must lie inside the record and the array must not reach the
// first tail.
bool ArrayFits(const std::uint8_t* record, std::uint32_t recordSize, std::uint32_t* offset, std::uint32_t* count) {
    *offset = Le16(record + ntfs::kRecUsaOffset);
    *count = Le16(record + ntfs::kRecUsaCount);
    // The count includes the sequence number itself, so it must be at least 2 to cover one block.
    if (*count < 2 || *offset < 0x28 || (*offset & 1) != 0) return false;
    // For example, a 1024-byte record with count 3 has 2 blocks, which exactly fill the record.
    if (static_cast<std::uint64_t>(*count - 1) * ntfs::kFixupBlock > recordSize) return false;
    return *offset + 2 * *count <= ntfs::kFixupBlock - 2;
}

}  // namespace

FixupResult ApplyFixups(std::uint8_t* record, std::uint32_t recordSize) {
    std::uint32_t offset, count;
    if (!ArrayFits(record, recordSize, &offset, &count)) return FixupResult::kBadHeader;
    const std::uint8_t* usa = record + offset;
    bool torn = false;
    for (std::uint32_t i = 1; i < count; ++i) {
        // Block i's tail is its last two bytes; for i = 1 those are bytes 510 and 511.
        std::uint8_t* tail = record + i * ntfs::kFixupBlock - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) torn = true;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return torn ? FixupResult::kMismatch : FixupResult::kOk;
}

bool PrepareFixups(std::uint8_t* record, std::uint32_t recordSize) {
    std::uint32_t offset, count;
    if (!ArrayFits(record, recordSize, &offset, &count)) return false;
    std::uint8_t* usa = record + offset;
    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint8_t* tail = record + i * ntfs::kFixupBlock - 2;
        usa[2 * i] = tail[0];
        usa[2 * i + 1] = tail[1];
        tail[0] = usa[0];
        tail[1] = usa[1];
    }
    return true;
}

}  // namespace tav
