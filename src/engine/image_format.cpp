/*
 * Lays out and parses the 40-byte image header and 40-byte run records as little-endian fields at
 * fixed offsets, each closed by the 0xFFFF marker at bytes 38 and 39 that decoding checks. Bytes
 * an encoder does not set stay zero.
 */
#include "engine/image_format.h"

#include "engine/disk_image.h"
#include "engine/image_reader.h"
#include "ntfs/layout.h"
#include "platform/image_parts.h"
#include "platform/file.h"

namespace tav {

std::array<std::uint8_t, kImageHeaderBytes> EncodeImageHeader(const BackupImageHeader& h) {
    std::array<std::uint8_t, kImageHeaderBytes> b{};
    b[0] = h.sourceLetter;
    b[1] = h.systemFlag;
    PutLe32(&b[24], h.bytesPerCluster);
    PutLe16(&b[38], kImageMarker);
    return b;
}

// The fields are filled even when the marker is wrong; only the return value says whether they
// mean anything.
bool DecodeImageHeader(const std::uint8_t* b, BackupImageHeader* h) {
    h->sourceLetter = b[0];
    h->systemFlag = b[1];
    h->bytesPerCluster = Le32(b + 24);
    return Le16(b + 38) == kImageMarker;
}

std::array<std::uint8_t, kImageRecordBytes> EncodeImageRecord(const ImageExtentRecord& r) {
    std::array<std::uint8_t, kImageRecordBytes> b{};
    PutLe64(&b[0], r.mftRecord);
    PutLe64(&b[8], r.runBytes);
    PutLe64(&b[16], r.sequence);
    PutLe32(&b[24], r.dataBytes);
    PutLe32(&b[32], r.runIndex);
    PutLe16(&b[36], r.attributeId);
    PutLe16(&b[38], kImageMarker);
    return b;
}

bool DecodeImageRecord(const std::uint8_t* b, ImageExtentRecord* r) {
    r->mftRecord = Le64(b);
    r->runBytes = Le64(b + 8);
    r->sequence = Le64(b + 16);
    r->dataBytes = Le32(b + 24);
    r->runIndex = Le32(b + 32);
    r->attributeId = Le16(b + 36);
    return Le16(b + 38) == kImageMarker;
}

// Reading through ImageFileReader yields clear bytes, so a version-2 image's header is found
// behind its container framing; the handle is closed whether or not the read succeeds.
int ProbeImageFile(std::uint8_t header[kImageHeaderBytes], const std::string& path) {
    std::string partsProblem;
    platform::Handle f = OpenImagePath(path, &partsProblem);
    if (f == platform::kInvalidHandle) return 0;
    ImageFileReader reader(f);
    const bool read = reader.Open() && reader.Read(header, kImageHeaderBytes, 0);
    platform::CloseFile(f);
    BackupImageHeader h;
    return read && DecodeImageHeader(header, &h) ? 1 : 0;
}

}  // namespace tav
