// On-disk layouts of the NTFS structures Tavolin reads and writes.
#pragma once

#include <cstdint>

#include "platform/byte_order.h"

namespace tav::ntfs {

// File record header.
inline constexpr std::uint32_t kFileSignature = 0x454C4946;  // "FILE"
// The only signature the readers here accept is kFileSignature, so a record carrying this one
// counts as not in use.
inline constexpr std::uint32_t kBaadSignature = 0x44414142;  // "BAAD"
// These give the update-sequence array's offset and its count of 2-byte entries: the sequence
// number plus one entry per 512-byte block.
inline constexpr std::uint32_t kRecUsaOffset = 0x04;
inline constexpr std::uint32_t kRecUsaCount = 0x06;
inline constexpr std::uint32_t kRecFirstAttribute = 0x14;
inline constexpr std::uint32_t kRecFlags = 0x16;
inline constexpr std::uint32_t kRecBytesInUse = 0x18;
inline constexpr std::uint32_t kRecBytesAllocated = 0x1C;
// This is a 48-bit record number with a 16-bit sequence number above it, and it is 0 in a base
// record.
inline constexpr std::uint32_t kRecBaseRecord = 0x20;
inline constexpr std::uint32_t kRecNumber = 0x2C;
inline constexpr std::uint32_t kRecHeaderSize31 = 0x30;  // NTFS 3.1 header, with the record number
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;
// On disk, each block of this size ends with the sequence number until the fix-ups restore its
// real bytes.
inline constexpr std::uint32_t kFixupBlock = 512;

// Attribute header.
inline constexpr std::uint32_t kAttrType = 0x00;
inline constexpr std::uint32_t kAttrLength = 0x04;
inline constexpr std::uint32_t kAttrNonResident = 0x08;
inline constexpr std::uint32_t kAttrNameLength = 0x09;
inline constexpr std::uint32_t kAttrNameOffset = 0x0A;
inline constexpr std::uint32_t kAttrFlags = 0x0C;
inline constexpr std::uint32_t kAttrId = 0x0E;
// Resident and non-resident headers give different meanings to the same offsets from 0x10 onward,
// so kAttrNonResident must be tested first.
inline constexpr std::uint32_t kAttrValueLength = 0x10;  // resident
inline constexpr std::uint32_t kAttrValueOffset = 0x14;  // resident
inline constexpr std::uint32_t kAttrFirstVcn = 0x10;     // non-resident
inline constexpr std::uint32_t kAttrLastVcn = 0x18;
inline constexpr std::uint32_t kAttrRunsOffset = 0x20;
inline constexpr std::uint32_t kAttrAllocatedSize = 0x28;
inline constexpr std::uint32_t kAttrRealSize = 0x30;
// Bytes between the initialized size and the real size are read as zeros.
inline constexpr std::uint32_t kAttrInitializedSize = 0x38;
inline constexpr std::uint32_t kAttrResidentHeader = 0x18;
inline constexpr std::uint32_t kAttrNonResidentHeader = 0x40;

// Attribute types.
inline constexpr std::uint32_t kAttrTypeAttributeList = 0x20;
inline constexpr std::uint32_t kAttrTypeFileName = 0x30;
inline constexpr std::uint32_t kAttrTypeVolumeInformation = 0x70;
inline constexpr std::uint32_t kAttrTypeData = 0x80;
inline constexpr std::uint32_t kAttrTypeBitmap = 0xB0;
inline constexpr std::uint32_t kAttrTypeEnd = 0xFFFFFFFF;

// $ATTRIBUTE_LIST entry.
inline constexpr std::uint32_t kAlEntryLength = 0x04;
// An entry's record number is split into 32 low bits and 16 high bits, which ReadFileRecords
// joins.
inline constexpr std::uint32_t kAlRecordLow = 0x10;
inline constexpr std::uint32_t kAlRecordHigh = 0x14;
// An entry whose length is below this is treated as a malformed list.
inline constexpr std::uint32_t kAlMinEntry = 0x20;

// System files.
inline constexpr std::uint64_t kMftRecordNumber = 0;
inline constexpr std::uint64_t kMirrorRecordNumber = 1;
inline constexpr std::uint64_t kVolumeRecordNumber = 3;
// The free space is counted from this file's $DATA, and MftWalk skips it along with $BadClus.
inline constexpr std::uint64_t kBitmapRecordNumber = 6;
inline constexpr std::uint64_t kBootRecordNumber = 7;
inline constexpr std::uint64_t kBadClusRecordNumber = 8;

// $VOLUME_INFORMATION value.
inline constexpr std::uint32_t kVolumeFlags = 0x0A;
// This is a bit of the 16-bit flags found at kVolumeFlags in the $VOLUME_INFORMATION value.
inline constexpr std::uint16_t kVolumeIsDirty = 0x0001;

// The only record size the engine works with.
inline constexpr std::uint32_t kRecordSize = 1024;

}  // namespace tav::ntfs
