/*
 * Opens an image (held in one or more part files), judges its framing and then proves its
 * contents, filling the probe structures a face shows; a volume image and a whole-disk image each
 * have their own path. ProbeImage summarizes the header first and runs the proof only when the
 * summary is well formed. ProbeDiskImage judges the disk image, renders its layout as a table and
 * then proves it. ReadDiskImageContents only judges the framing and proves no block. Each probe
 * and proof reads through the same handle, so what is judged is what is proven.
 */
#include "ops/image_probe.h"
#include "engine/disk_image.h"
#include "engine/disk_image_proof.h"
#include "engine/image_digest.h"
#include "engine/image_format.h"
#include "engine/image_proof.h"
#include "engine/image_summary.h"
#include "platform/file.h"
#include "ops/disk_plan.h"
#include "ops/disk_steps.h"
#include "platform/image_parts.h"

namespace tav::ops {
namespace {

// Copies only the three header fields the probe shows; the source letter is narrowed to a char.
ImageHeaderFacts FactsOf(const BackupImageHeader& h) {
    ImageHeaderFacts facts;
    facts.sourceLetter = static_cast<char>(h.sourceLetter);
    facts.systemFlag = h.systemFlag;
    facts.bytesPerCluster = h.bytesPerCluster;
    return facts;
}

// kUnreadable, and any value the switch does not list, fall through to ImageChecksum::kUnreadable.
ImageChecksum ChecksumOf(ChecksumState state) {
    switch (state) {
        case ChecksumState::kMatches: return ImageChecksum::kMatches;
        case ChecksumState::kNone: return ImageChecksum::kNone;
        case ChecksumState::kMismatch: return ImageChecksum::kMismatch;
        case ChecksumState::kUnreadable: break;
    }
    return ImageChecksum::kUnreadable;
}

// An image file held open for a probe, closed when it goes.
struct OpenedImage {
    // Owns the handle. Copying is deleted so that the handle is closed exactly once.
    explicit OpenedImage(platform::Handle h) : file(h) {}
    ~OpenedImage() {
        if (file != platform::kInvalidHandle) platform::CloseFile(file);
    }
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;
    platform::Handle file;
};

// True for an open handle. Otherwise the error names the path and the part-file problem when there
// is one, or a generic reason when there is none.
bool Usable(const std::string& path, const OpenedImage& opened, const std::string& partsProblem, std::string* error) {
    if (opened.file != platform::kInvalidHandle) return true;
    *error = path + " is not a usable image: " +
             (partsProblem.empty() ? std::string("it is not a regular file that can be read") : partsProblem);
    return false;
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
    const OpenedImage opened(OpenImagePath(path, &partsProblem));
    const platform::Handle file = opened.file;
    if (!Usable(path, opened, partsProblem, error)) return false;
    const ImageSummary s = SummarizeImage(file);
    // Version 0 means the summary found no image. A non-raw image also needs a nonzero cluster
    // size. Either case returns false, so the caller gets no facts.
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
    // Starts as unreadable and stays so when the summary is not well formed or the proof is
    // stopped, which keeps Sound() false in both cases.
    probe->checksum = ImageChecksum::kUnreadable;
    if (!s.ok) return true;
    const ImageProof proof = ProveImage(file, path, stopWanted);
    probe->blocksProven = proof.blocksProven;
    probe->endHashMatches = proof.endHashMatches;
    // Set only when a full, undamaged proof finds the checksum file matching.
    probe->checksumFileMatches = proof.checksum == ChecksumState::kMatches && proof.problem.empty() && !proof.stopped;
    // A stopped proof returns true with no damage and an unreadable checksum.
    if (proof.stopped) return true;
    if (!proof.problem.empty()) {
        probe->damage = proof.problem;
        // With damage, an unreadable checksum file stays kUnreadable. Any other state becomes
        // kMismatch, even kNone or kMatches.
        probe->checksum = proof.checksum == ChecksumState::kUnreadable ? ImageChecksum::kUnreadable : ImageChecksum::kMismatch;
        return true;
    }
    probe->checksum = ChecksumOf(proof.checksum);
    // A version-2 image without a checksum file proves itself.
    if (proof.version == 2 && proof.checksum == ChecksumState::kNone && proof.Sound())
        probe->checksum = ImageChecksum::kMatches;
    return true;
}

bool IsDiskImagePath(const std::string& path) {
    std::string problem;
    // Any failure to open the parts answers false rather than reporting why.
    const platform::Handle file = platform::OpenImageParts(path, &problem);
    if (file == platform::kInvalidHandle) return false;
    const bool disk = IsDiskImage(file);
    platform::CloseFile(file);
    return disk;
}

bool ReadDiskImageContents(const std::string& path, DiskImageContents* contents, std::string* error) {
    std::string partsProblem;
    const platform::Handle file = platform::OpenImageParts(path, &partsProblem);
    if (file == platform::kInvalidHandle) {
        *error = partsProblem.empty() ? std::string("it is not a regular file that can be read") : partsProblem;
        return false;
    }
    const bool disk = IsDiskImage(file);
    const DiskImage judged = disk ? JudgeDiskImage(file) : DiskImage{};
    platform::CloseFile(file);
    // The comma expression sets the error and returns false. A file that is not a disk image is
    // never judged.
    if (!disk) return *error = "it is not the image of a whole disk", false;
    if (!judged.ok) return *error = judged.problem, false;
    *contents = {};
    contents->layout = judged.head.layout;
    contents->diskBytes = judged.head.diskBytes;
    for (const DiskImagePartition& p : judged.head.partitions) {
        PartitionFacts f;
        f.number = p.number;
        // The head's kinds are the planner's (0 NTFS … 4 any other).
        f.kind = p.kind <= static_cast<std::uint8_t>(VolumeKind::kOther) ? static_cast<VolumeKind>(p.kind) : VolumeKind::kOther;
        f.fileSystem = p.fileSystem;
        f.label = p.label;
        f.usedBytes = p.usedBytes;
        f.minBytes = p.minBytes;
        contents->facts.push_back(f);
        // Only partitions with a section of their own are listed in sections; every partition gets
        // its facts.
        if (judged.SectionOf(p.number) != nullptr) contents->sections.push_back(p.number);
    }
    return true;
}

bool ProbeDiskImage(const std::string& path, const std::function<bool()>& stopWanted, DiskImageProbe* probe,
                    std::string* error) {
    std::string partsProblem;
    const OpenedImage opened(platform::OpenImageParts(path, &partsProblem));
    const platform::Handle file = opened.file;
    // Once the image is open, the function returns true even when it is malformed or the proof is
    // stopped. Only an open failure gives false.
    if (!Usable(path, opened, partsProblem, error)) return false;
    const DiskImage judged = JudgeDiskImage(file);
    probe->imageBytes = judged.imageBytes;
    probe->wellFormed = judged.ok;
    probe->problem = judged.problem;
    if (!judged.ok) return true;
    const DiskImageHead& head = judged.head;
    probe->diskBytes = head.diskBytes;
    probe->gpt = head.layout.style == TableStyle::kGpt;
    probe->partitions = static_cast<int>(head.partitions.size());
    probe->sections = static_cast<int>(judged.index.sections.size());
    std::vector<PartitionFacts> facts;
    std::vector<Carry> carries;
    // Only number, file system, label and used bytes are filled, which is all LayoutTable is given
    // here.
    for (const DiskImagePartition& p : head.partitions) {
        PartitionFacts f;
        f.number = p.number;
        f.fileSystem = p.fileSystem;
        f.label = p.label;
        f.usedBytes = p.usedBytes;
        facts.push_back(f);
        // kVolume maps to an NTFS copy and kZeros to zeros; any other section carry is shown as a
        // sector copy.
        carries.push_back(p.carry == SectionCarry::kVolume ? Carry::kNtfsCopy
                          : p.carry == SectionCarry::kZeros ? Carry::kZeros
                                                            : Carry::kSectors);
    }
    probe->table = LayoutTable(head.layout, facts, carries);
    const DiskImageProof proof = ProveDiskImage(file, judged, path, stopWanted);
    // On a stop, proven, damage and checksum keep whatever the probe already held.
    if (proof.stopped) return true;
    probe->proven = proof.problem.empty();
    probe->damage = proof.problem;
    // The same rule as for a volume image: a damaged image reads as a mismatch unless its checksum
    // file could not be read.
    probe->checksum = proof.problem.empty() ? ChecksumOf(proof.checksum)
                      : proof.checksum == ChecksumState::kUnreadable ? ImageChecksum::kUnreadable
                                                                      : ImageChecksum::kMismatch;
    return true;
}

}  // namespace tav::ops
