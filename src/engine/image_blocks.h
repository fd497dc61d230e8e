// The framing of a version-2 image: the image's clear bytes (exactly the
// bytes a version-1 image holds: its 40-byte header, run records and run
// data) cut into blocks of a fixed clear size, each stored compressed or
// plain behind a header with its checksum, then an end record with the
// totals and the place of every block, then a fixed trailer that finds the
// end record. All numbers little-endian. docs/image-format.md tells it
// field by field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image_digest.h"

namespace tav {

inline constexpr std::uint32_t kContainerHeaderBytes = 64;
inline constexpr std::uint32_t kBlockHeaderBytes = 32;
inline constexpr std::uint32_t kEndRecordBytes = 56;  // before the block places
inline constexpr std::uint32_t kTrailerBytes = 24;
inline constexpr std::uint32_t kImageVersion2 = 2;
// The clear size of every block but the last, as images are written.
inline constexpr std::uint32_t kBlockClearBytes = 1u << 20;
// What a reader accepts as a block's clear size (bounds the memory a
// hostile image can ask for).
inline constexpr std::uint32_t kBlockClearMin = 64u << 10;
inline constexpr std::uint32_t kBlockClearMax = 16u << 20;

// The zstd level a backup uses unless told otherwise (bench/compress.sh
// measures the levels against storing plain).
inline constexpr int kDefaultCompressionLevel = 1;

// Container flags.
inline constexpr std::uint32_t kImageFlagRaw = 1;  // the clear bytes are every sector of the volume
// The head and the index of a disk image (engine/disk_image.h): a header,
// its table and its partitions' entries; where its containers lie.
inline constexpr std::uint32_t kImageFlagDiskHead = 2;
inline constexpr std::uint32_t kImageFlagDiskIndex = 4;

enum class BlockStorage : std::uint32_t { kPlain = 0, kZstd = 1 };

struct ContainerHeader {
    std::uint32_t version = kImageVersion2;
    std::uint32_t flags = 0;
    std::uint32_t blockClearBytes = kBlockClearBytes;
    // As the backup counted them before its first block, for a reader that
    // cannot look ahead (a stream): the bytes of data besides $MFT and
    // $Boot a restore must place, and the source's $MFT records.
    std::uint64_t dataToPlace = 0;
    std::uint64_t mftRecords = 0;
};

struct BlockHeader {
    BlockStorage storage = BlockStorage::kPlain;
    std::uint64_t number = 0;
    std::uint32_t storedBytes = 0;
    std::uint32_t clearBytes = 0;
    std::uint64_t checksum = 0;  // XXH3-64 of header bytes 0..23, then the stored bytes
};

struct EndRecord {
    std::uint64_t clearBytes = 0;  // of the whole clear stream
    std::uint64_t blocks = 0;
    std::uint64_t runs = 0;
    std::uint64_t dataBytes = 0;  // non-sparse run bytes
    std::array<std::uint8_t, 16> imageHash{};  // XXH3-128 of every byte before the end record
};

// True when `bytes` (at least 8) begin a version-2 image.
bool IsContainerMagic(const std::uint8_t* bytes);

std::array<std::uint8_t, kContainerHeaderBytes> EncodeContainerHeader(const ContainerHeader& h);
// False (with the reason) when the header is damaged or names what this
// reader does not know.
bool DecodeContainerHeader(const std::uint8_t* bytes, ContainerHeader* h, std::string* problem);

// The block header for `stored` bytes of data, its checksum filled in.
std::array<std::uint8_t, kBlockHeaderBytes> EncodeBlockHeader(BlockHeader h, const void* stored);
// Reads the fields; the checksum is proven by BlockIntact once the stored
// bytes are at hand.
bool DecodeBlockHeader(const std::uint8_t* bytes, BlockHeader* h);
bool BlockIntact(const std::uint8_t* header, const void* stored, std::uint32_t storedBytes);
// The fields of a block header that a reader can judge before reading its
// data: its number, and sizes against the image's block size and the clear
// bytes still to come. "" when sound, else what is wrong.
std::string JudgeBlockHeader(const BlockHeader& h, std::uint64_t expectedNumber, std::uint32_t blockClearBytes,
                             std::uint64_t clearLeft);

// The end record with `blockOffsets` (the image byte of each block's
// header) and the trailer, as written at `endOffset` of the image.
std::vector<std::uint8_t> EncodeEnd(const EndRecord& end, const std::vector<std::uint64_t>& blockOffsets,
                                    std::uint64_t endOffset);
// The trailer (the image's last 24 bytes): where the end record starts.
bool DecodeTrailer(const std::uint8_t* bytes, std::uint64_t* endOffset);
// The bytes of the end record, places and trailer for `blocks` blocks.
std::uint64_t EndBytes(std::uint64_t blocks);

// The fewest bytes an image of `clearBytes` clear bytes can take: its
// framing (the container header, a header and at least one stored byte
// for every block, the end record), and every clear byte besides when it
// is stored plain. However well the data compresses, no image is smaller.
std::uint64_t SmallestImageBytes(std::uint64_t clearBytes, bool compressed);

// Whether block `i` may start at image byte `at` when block i - 1 starts
// at `previous`, in an image whose end record starts at `endOffset`: the
// first at the end of the container header, each at least a header and a
// byte after the one before, all before the end record. "" when so, else
// what is wrong.
std::string JudgeBlockPlace(std::uint64_t i, std::uint64_t at, std::uint64_t previous, std::uint64_t endOffset);

// Judges an end record as its bytes come, in pieces of any length, so that
// a reader holds nothing sized by the block count it gives: the fixed part
// (its counts against the image's size), then the index and the trailer
// (each place, and the checksum over all of it).
class EndJudge {
public:
    // The end record starts at `endOffset`; it, its index and the trailer
    // take `endLength` bytes (to the image's end).
    EndJudge(std::uint64_t endOffset, std::uint64_t endLength, std::uint32_t blockClearBytes);
    // The first kEndRecordBytes bytes. False (see Problem) when they are
    // damaged or their counts do not fit the image.
    bool Begin(const std::uint8_t* fixed);
    // The next bytes after the fixed part, in order, up to the image's
    // end; false as soon as a block's place is wrong.
    bool Feed(const std::uint8_t* bytes, std::size_t length);
    // Once every byte was fed: the trailer's place and checksum.
    bool Finish();
    const EndRecord& End() const { return end_; }
    const std::string& Problem() const { return problem_; }

private:
    std::uint64_t endOffset_;
    std::uint64_t endLength_;
    std::uint32_t blockClearBytes_;
    EndRecord end_;
    Checksum64 hash_;
    std::uint64_t fed_ = 0;  // bytes after the fixed part
    std::uint64_t previous_ = 0;
    std::uint8_t entry_[8] = {};
    std::uint8_t trailer_[kTrailerBytes] = {};
    std::string problem_;
};

// The end record read whole from `bytes` (the end record, places and
// trailer, `length` bytes, which started at `endOffset`), judged as
// EndJudge does; its places into `blockOffsets`.
bool DecodeEnd(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t endOffset, std::uint32_t blockClearBytes,
               EndRecord* end, std::vector<std::uint64_t>* blockOffsets, std::string* problem);

// Proves block `number`, read whole (`length` bytes from its header on):
// its header against the image's block size and the `clearLeft` clear
// bytes from its start on, its length, its checksum, and that it unpacks
// to exactly its clear size (its clear size in `clearBytes`). A plain block
// is not copied: `clearAt` points at its bytes inside `block`; a
// compressed one unpacks into `clear` (room for the block size) and
// `clearAt` points there. "" when sound, else what is wrong.
std::string ProveBlock(const std::uint8_t* block, std::uint64_t length, std::uint64_t number,
                       std::uint32_t blockClearBytes, std::uint64_t clearLeft, std::uint8_t* clear,
                       std::uint32_t* clearBytes, const std::uint8_t** clearAt);
bool UnpackBlock(const BlockHeader& h, const std::uint8_t* stored, std::uint8_t* out);

}  // namespace tav
