#include "engine/image_format.h"

#include <cstring>
#include <vector>

#include "engine/image_reader.h"
#include "ntfs/attribute.h"
#include "ntfs/fixups.h"
#include "ntfs/layout.h"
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

int ProbeImageFile(std::uint8_t header[kImageHeaderBytes], const std::string& path) {
    platform::Handle f = platform::OpenFileForReading(path);
    if (f == platform::kInvalidHandle) return 0;
    const bool read = platform::ReadFileAt(f, header, kImageHeaderBytes, 0);
    platform::CloseFile(f);
    BackupImageHeader h;
    return read && DecodeImageHeader(header, &h) ? 1 : 0;
}

ImageSummary SummarizeImage(const std::string& path) {
    ImageSummary s;
    platform::Handle f = platform::OpenFileForReading(path);
    if (f == platform::kInvalidHandle) {
        s.problem = "cannot open the image";
        return s;
    }
    std::uint8_t buf[kImageRecordBytes];
    if (!platform::FileSize(f, &s.fileBytes) || !platform::ReadFileAt(f, buf, kImageHeaderBytes, 0) ||
        !DecodeImageHeader(buf, &s.header)) {
        s.problem = "the image header is missing or has no marker";
        platform::CloseFile(f);
        return s;
    }
    ImageFileReader reader(f, s.fileBytes);
    std::uint64_t pos = kImageHeaderBytes;
    std::uint64_t sequence = 0;
    while (pos < s.fileBytes) {
        ImageExtentRecord r;
        if (s.fileBytes - pos < kImageRecordBytes || !reader.Read(buf, kImageRecordBytes, pos) ||
            !DecodeImageRecord(buf, &r)) {
            s.problem = "a run record at byte " + std::to_string(pos) + " is damaged or cut short";
            break;
        }
        if (r.sequence != ++sequence || r.runBytes == 0 || r.runIndex > 0xFFFF ||
            (s.header.bytesPerCluster && r.runBytes % s.header.bytesPerCluster != 0)) {
            s.problem = "the run record at byte " + std::to_string(pos) + " does not follow the format";
            break;
        }
        pos += kImageRecordBytes;
        ++s.runs;
        if (r.dataBytes == 0) continue;
        if (s.fileBytes - pos < r.runBytes) {
            s.problem = "the image ends inside the data of run " + std::to_string(s.runs);
            break;
        }
        if (s.runs == 1) {
            // The first data is $MFT's own record.
            std::vector<std::uint8_t> rec(ntfs::kRecordSize);
            const std::uint8_t* data = nullptr;
            if (r.mftRecord == 0 && r.runBytes >= ntfs::kRecordSize && platform::ReadFileAt(f, rec.data(), ntfs::kRecordSize, pos) &&
                Le32(rec.data()) == ntfs::kFileSignature && ApplyFixups(rec.data(), ntfs::kRecordSize) == FixupResult::kOk)
                data = FindAttribute(rec.data(), ntfs::kRecordSize, ntfs::kAttrTypeData);
            if (data == nullptr || !IsNonResident(data)) {
                s.problem = "the image's data does not start with the source's $MFT";
                break;
            }
            s.mftRecordCount = Le64(data + ntfs::kAttrRealSize) / ntfs::kRecordSize;
        }
        s.dataBytes += r.runBytes;
        if (r.mftRecord == ntfs::kMftRecordNumber) s.mftBytes += r.runBytes;
        if (r.mftRecord == ntfs::kBootRecordNumber) s.bootBytes += r.runBytes;
        pos += r.runBytes;
    }
    platform::CloseFile(f);
    if (s.problem.empty() && s.runs == 0) s.problem = "the image holds no runs";
    s.ok = s.problem.empty();
    return s;
}

}  // namespace tav
