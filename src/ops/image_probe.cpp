#include "ops/image_probe.h"

#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/image_proof.h"
#include "engine/image_summary.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav::ops {
namespace {

ImageHeaderFacts FactsOf(const BackupImageHeader& h) {
    ImageHeaderFacts facts;
    facts.sourceLetter = static_cast<char>(h.sourceLetter);
    facts.systemFlag = h.systemFlag;
    facts.bytesPerCluster = h.bytesPerCluster;
    return facts;
}

ImageChecksum ChecksumOf(ChecksumState state) {
    switch (state) {
        case ChecksumState::kMatches: return ImageChecksum::kMatches;
        case ChecksumState::kNone: return ImageChecksum::kNone;
        case ChecksumState::kMismatch: return ImageChecksum::kMismatch;
        case ChecksumState::kUnreadable: break;
    }
    return ImageChecksum::kUnreadable;
}

}  // namespace

bool ReadImageHeader(const std::string& path, ImageHeaderFacts* facts) {
    std::uint8_t bytes[kImageHeaderBytes] = {};
    BackupImageHeader header;
    if (ProbeImageFile(bytes, path) != 1 || !DecodeImageHeader(bytes, &header)) return false;
    *facts = FactsOf(header);
    return true;
}

bool ProbeImage(const std::string& path, const std::function<bool()>& stopWanted, ImageProbe* probe,
                std::string* error) {
    std::string partsProblem;
    const platform::Handle file = platform::OpenImageParts(path, &partsProblem);
    if (file == platform::kInvalidHandle) {
        *error = path + " is not a usable image: " +
                 (partsProblem.empty() ? std::string("it is not a regular file that can be read") : partsProblem);
        return false;
    }
    struct Closer {
        platform::Handle h;
        ~Closer() { platform::CloseFile(h); }
    } closer{file};
    const ImageSummary s = SummarizeImage(file);
    if (s.version == 0 || (!s.raw && s.header.bytesPerCluster == 0)) {
        *error = path + " is not a usable image: " + s.problem;
        return false;
    }
    probe->header = FactsOf(s.header);
    probe->version = s.version;
    probe->raw = s.raw;
    probe->imageBytes = s.imageBytes;
    probe->fileBytes = s.fileBytes;
    probe->blocks = s.blocks;
    probe->runs = s.runs;
    probe->dataBytes = s.dataBytes;
    probe->recordCount = s.mftRecordCount;
    probe->wellFormed = s.ok;
    probe->problem = s.problem;
    probe->checksum = ImageChecksum::kUnreadable;
    if (!s.ok) return true;
    const ImageProof proof = ProveImage(file, path, stopWanted);
    probe->blocksProven = proof.blocksProven;
    probe->endHashMatches = proof.endHashMatches;
    probe->checksumFileMatches = proof.checksum == ChecksumState::kMatches && proof.problem.empty() && !proof.stopped;
    if (proof.stopped) return true;
    if (!proof.problem.empty()) {
        probe->damage = proof.problem;
        probe->checksum = proof.checksum == ChecksumState::kUnreadable ? ImageChecksum::kUnreadable : ImageChecksum::kMismatch;
        return true;
    }
    probe->checksum = ChecksumOf(proof.checksum);
    // A version-2 image without a checksum file proves itself.
    if (proof.version == 2 && proof.checksum == ChecksumState::kNone && proof.Sound())
        probe->checksum = ImageChecksum::kMatches;
    return true;
}

}  // namespace tav::ops
