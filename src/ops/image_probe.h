// `probe` and the restore page's first look at an image: its header, its
// walk from end to end and its checksum file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/disk_layout.h"
#include "ops/disk_plan.h"

namespace tav::ops {

// What an image's header says.
struct ImageHeaderFacts {
    char sourceLetter = 0;  // 0: none recorded
    std::uint32_t systemFlag = 0;
    std::uint32_t bytesPerCluster = 0;
};

// Whether the image matches its checksum file.
enum class ImageChecksum { kMatches, kNone, kMismatch, kUnreadable };

struct ImageProbe {
    ImageHeaderFacts header;
    int version = 0;                // 1: uncompressed; 2: checksummed blocks
    bool raw = false;               // every sector of a volume, its content not read (dataBytes of it)
    std::uint64_t imageBytes = 0;   // the file(s) as stored
    std::uint64_t fileBytes = 0;    // the clear bytes (equal to imageBytes for version 1)
    std::uint64_t blocks = 0;       // version 2
    std::uint64_t runs = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t recordCount = 0;  // file records
    bool wellFormed = false;
    std::string problem;  // why not, when !wellFormed
    ImageChecksum checksum = ImageChecksum::kUnreadable;
    // A version-2 image is proven block by block and by its end record's
    // hash, whether or not it has a checksum file: whether it was, and what
    // is damaged when something is.
    bool blocksProven = false;
    bool endHashMatches = false;
    bool checksumFileMatches = false;  // a checksum file beside it matches every byte
    std::string damage;
    // Whether a restore may rely on the image.
    bool Sound() const {
        return wellFormed && (checksum == ImageChecksum::kMatches || checksum == ImageChecksum::kNone);
    }
};

// The header of the image at `path`; false when it is no usable image.
bool ReadImageHeader(const std::string& path, ImageHeaderFacts* facts);

// Judges the image at `path` from end to end through one descriptor, so
// that what is judged is what is proven (ProveImage). False with the reason in
// `error` when it is not a readable regular file or has no usable header.
bool ProbeImage(const std::string& path, const std::function<bool()>& stopWanted, ImageProbe* probe,
                std::string* error);

// What probe shows of a disk image: its disk, the layout as a table (as a
// disk restore's plan shows it) and whether every container is proven.
struct DiskImageProbe {
    std::uint64_t imageBytes = 0;
    std::uint64_t diskBytes = 0;
    bool gpt = false;
    int partitions = 0;
    int sections = 0;
    std::string table;
    bool wellFormed = false;
    std::string problem;  // why not, when !wellFormed
    bool proven = false;  // every container's blocks and end record's hash
    ImageChecksum checksum = ImageChecksum::kUnreadable;
    std::string damage;
    bool Sound() const { return wellFormed && proven && (checksum == ImageChecksum::kMatches || checksum == ImageChecksum::kNone); }
};

// Whether `path` names a disk image (a file whose first container is a
// disk image's head); the file cannot be read: false.
bool IsDiskImagePath(const std::string& path);

// What a disk image holds as its framing tells it (its head, its index and
// each section's place judged; its blocks are not proven here, as a
// restore proves them before it writes): a first look for a face, which
// shows the image's disk and offers its partitions to browse.
struct DiskImageContents {
    DiskLayout layout;
    std::uint64_t diskBytes = 0;
    std::vector<PartitionFacts> facts;  // in the table's order
    std::vector<int> sections;          // the partitions with a section of their own ("IMAGE:N" opens each)
};
// False with the reason when `path` is no readable, well-formed disk image.
bool ReadDiskImageContents(const std::string& path, DiskImageContents* contents, std::string* error);

// Judges and proves the disk image at `path`. False with the reason when
// it cannot be opened.
bool ProbeDiskImage(const std::string& path, const std::function<bool()>& stopWanted, DiskImageProbe* probe,
                    std::string* error);

}  // namespace tav::ops
