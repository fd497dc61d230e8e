// A whole disk's image: one file of version-2 containers, each an image of
// its own (its offsets counted from its own first byte), one after another:
//
//   head | section … | index | disk trailer (32 bytes)
//
// The head holds the disk's table (its sectors as they stand: the MBR and
// every EBR, or both GPT copies) and an entry for every partition of it,
// saying how the partition is carried and what it holds; each section is
// the image of one partition (a volume image of NTFS, a raw image of the
// rest); the index, written last, says where each container lies and what
// its end record hashes to. docs/image-format.md tells it field by field.
// The judges below serve every reader of a disk image: probe, restore,
// mount and the restore of one partition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/disk_layout.h"
#include "platform/device_io.h"

namespace tav {

inline constexpr std::uint32_t kDiskHeaderBytes = 64;
inline constexpr std::uint32_t kDiskAreaHeaderBytes = 16;
inline constexpr std::uint32_t kDiskEntryBytes = 128;
inline constexpr std::uint32_t kDiskIndexHeaderBytes = 64;
inline constexpr std::uint32_t kDiskIndexEntryBytes = 48;
inline constexpr std::uint32_t kDiskTrailerBytes = 32;
// What a reader accepts: at most this many partitions, table areas, and
// bytes of table areas in all (a GPT array of 4096 entries of 4096 bytes
// twice, and its headers).
inline constexpr std::uint32_t kDiskMaxPartitions = 256;
inline constexpr std::uint32_t kDiskMaxAreas = 260;
inline constexpr std::uint64_t kDiskMaxAreaBytes = (33ull << 20);

// How a partition is in the image.
enum class SectionCarry : std::uint8_t {
    kVolume = 1,   // a section: the NTFS volume's image (its used clusters)
    kSectors = 2,  // a section: a raw image of every sector of the partition
    kZeros = 3,    // no section: the partition is written as zeros (Microsoft reserved)
};

// What the backup found in a partition (the planner's facts): kind is
// 0 NTFS, 1 BitLocker (encrypted, carried as sectors), 2 FAT, 3 Microsoft
// reserved, 4 any other.
struct DiskImagePartition {
    int number = 0;               // as the table numbers it
    std::uint64_t firstByte = 0;  // on the source disk
    std::uint64_t bytes = 0;
    SectionCarry carry = SectionCarry::kSectors;
    std::uint8_t kind = 4;
    std::uint64_t usedBytes = 0;
    std::uint64_t minBytes = 0;
    std::string fileSystem;  // at most 16 bytes
    std::string label;       // UTF-8, at most 64 bytes
};

struct DiskImageHead {
    std::uint32_t sectorBytes = 512;
    std::uint64_t diskBytes = 0;
    std::vector<SectorWrite> areas;  // the table's sectors, ascending, apart
    std::vector<DiskImagePartition> partitions;  // one per partition of the table, in its order
    DiskLayout layout;  // set by DecodeDiskHead: the table as judged
};

// The head's clear bytes. The areas must hold a table that ReadDiskLayout
// reads back with exactly these partitions; the table's kind is the one it
// reads there (`layout` need not be set). Texts longer than their fields
// are cut (a label before a character, never inside one).
std::vector<std::uint8_t> EncodeDiskHead(const DiskImageHead& head);
// The sectors of `writes` (as RenderDiskLayout gives them, in any order;
// where two write one sector, the later) as a head's areas: ascending, each
// run of adjacent sectors one area.
std::vector<SectorWrite> DiskHeadAreas(const std::vector<SectorWrite>& writes);
// Reads and judges the head's clear bytes (`length` of them): the header's
// form and counts against the length, each area inside the disk, whole
// sectors, ascending and apart; the table those areas hold judged as a
// disk's table is (every other sector reading as zeros), none of its
// partitions overlapping an area; one entry for each of its partitions, in
// its order, naming that partition's number, first byte and size; carries
// and kinds known, sizes no larger than the partition. False with the
// reason otherwise.
bool DecodeDiskHead(const std::uint8_t* bytes, std::size_t length, DiskImageHead* head, std::string* problem);

struct DiskImageSection {
    int number = 0;         // the partition it carries
    std::uint64_t at = 0;   // its first byte in the disk image
    std::uint64_t bytes = 0;
    std::array<std::uint8_t, 16> endHash{};  // its end record's hash
};

struct DiskImageIndex {
    std::uint64_t headBytes = 0;
    std::array<std::uint8_t, 16> headHash{};  // the head's end record's hash
    std::vector<DiskImageSection> sections;    // in the order they lie
};

std::vector<std::uint8_t> EncodeDiskIndex(const DiskImageIndex& index);
// Reads the index's clear bytes: its form, its counts against `length`,
// and that the head and the sections lie one after another from byte 0 on
// with no gap (each at least a container long). False with the reason.
bool DecodeDiskIndex(const std::uint8_t* bytes, std::size_t length, DiskImageIndex* index, std::string* problem);

std::array<std::uint8_t, kDiskTrailerBytes> EncodeDiskTrailer(std::uint64_t indexAt, std::uint64_t indexBytes);
// False when the magic or the checksum is wrong.
bool DecodeDiskTrailer(const std::uint8_t* bytes, std::uint64_t* indexAt, std::uint64_t* indexBytes);

// A disk image judged from its framing, before anything is written from
// it: the trailer; the index, a container of its own right before the
// trailer, right after the last section; the head, at byte 0; every
// section where the index says, for the partition the head's next entry
// with a section names, its container's kind that entry's carry (a raw
// image of exactly the partition's size for sectors), its end record's
// hash the index's. The containers' blocks are proven by ProveDiskImage.
struct DiskImage {
    bool ok = false;
    std::string problem;
    std::uint64_t imageBytes = 0;
    DiskImageHead head;
    DiskImageIndex index;
    // The section carrying partition `number`; null when it has none.
    const DiskImageSection* SectionOf(int number) const;
};
DiskImage JudgeDiskImage(platform::Handle file);

// Whether the image open as `file` is a disk image (its first container is
// a disk head).
bool IsDiskImage(platform::Handle file);

// Opens what a person names as an image: a volume image (in parts or
// not), or "IMAGE:N", partition N of the disk image IMAGE, as a volume or
// raw image of its own (the disk image judged first). kInvalidHandle with
// the reason otherwise; a disk image named without ":N" opens as itself.
platform::Handle OpenImagePath(const std::string& path, std::string* problem);
// The file behind what a person names as an image: IMAGE for "IMAGE:N"
// (N in `number`) when no file has that very name and IMAGE is one;
// otherwise `path` itself (0 in `number`).
std::string ImageFileOf(const std::string& path, int* number = nullptr);

}  // namespace tav
