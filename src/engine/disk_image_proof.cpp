/*
 * Proves a judged disk image in one pass over the file. The head, each section and the index are
 * opened as windows of the file, and each is proven as an image of its own. One digest takes in
 * every byte in file order, with the trailer last, and is compared with the checksum file when one
 * was read. The first failure ends the proof with its reason, and a stop ends it with `stopped`
 * set and no problem.
 */
#include "engine/disk_image_proof.h"

#include "engine/image_proof.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav {

DiskImageProof ProveDiskImage(platform::Handle file, const DiskImage& judged, const std::string& image,
                              const std::function<bool()>& stop) {
    DiskImageProof proof;
    std::string expected;
    proof.checksum = ReadChecksumFile(image, &expected);
    // A checksum file that cannot be read, or that reads as holding no checksum, fails the proof
    // before any byte of the image is read.
    if (proof.checksum == ChecksumState::kMismatch || proof.checksum == ChecksumState::kUnreadable) {
        proof.problem = proof.checksum == ChecksumState::kMismatch ? "its checksum file holds no checksum"
                                                                   : "its checksum file cannot be read";
        return proof;
    }
    // The containers lie one after another: the head, the sections, the
    // index; then the trailer.
    struct Piece {
        std::string name;
        std::uint64_t at, bytes;
    };
    std::vector<Piece> pieces{{"the disk image's head", 0, judged.index.headBytes}};
    std::uint64_t next = judged.index.headBytes;
    for (const DiskImageSection& s : judged.index.sections) {
        pieces.push_back({"the section of partition " + std::to_string(s.number), s.at, s.bytes});
        next = s.at + s.bytes;
    }
    if (judged.imageBytes < next + kDiskTrailerBytes) {
        proof.problem = "the disk image is shorter than its index says";
        return proof;
    }
    // The index fills whatever lies between the last section's end and the trailer: with a head of
    // 4096 bytes, one section at 4096 of 10000 bytes and a file of 20000, it is 5872 bytes at
    // 14096.
    pieces.push_back({"the disk image's index", next, judged.imageBytes - kDiskTrailerBytes - next});
    ImageDigest whole;
    for (const Piece& p : pieces) {
        const platform::Handle window = platform::OpenImageWindow(file, p.at, p.bytes);
        if (window == platform::kInvalidHandle) {
            proof.problem = p.name + " lies outside the file";
            return proof;
        }
        // Each piece feeds the shared digest `whole`, so the pieces must be proven in the order
        // they lie for it to equal a hash of the whole file.
        const ImageProof one = ProveImage(window, "", stop, &whole);
        platform::CloseFile(window);
        if (one.stopped) {
            proof.stopped = true;
            return proof;
        }
        if (!one.problem.empty() || !one.blocksProven || !one.endHashMatches) {
            proof.problem = p.name + ": " + (one.problem.empty() ? "it is not proven" : one.problem);
            return proof;
        }
        ++proof.containers;
    }
    std::uint8_t trailer[kDiskTrailerBytes];
    if (!platform::ReadFileAt(file, trailer, sizeof trailer, judged.imageBytes - kDiskTrailerBytes)) {
        proof.problem = "the disk image's trailer cannot be read";
        return proof;
    }
    whole.Update(trailer, sizeof trailer);
    // Only a checksum that was read is compared; kNone skips the comparison, and Sound accepts it.
    if (proof.checksum == ChecksumState::kMatches && whole.Hex() != expected) {
        proof.checksum = ChecksumState::kMismatch;
        proof.problem = "the disk image does not match its checksum file (it was changed, or is not whole)";
    }
    return proof;
}

}  // namespace tav
