// The judgement of a .tvb image before anything is written from it: the
// header and every run record against the image's own geometry, as the
// source volume's $Boot and $MFT records inside the image describe it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_format.h"
#include "engine/image_rules.h"
#include "platform/device_io.h"

namespace tav {

// What a walk over the whole image finds, without reading its data.
struct ImageSummary {
    bool ok = false;
    std::string problem;           // why not, when !ok
    BackupImageHeader header;
    int version = 0;               // of the image's format: 1 (plain) or 2 (in blocks)
    // A raw image: its clear bytes are every sector of a volume (dataBytes
    // of them), with no header or run records; nothing else here is set.
    bool raw = false;
    std::uint64_t imageBytes = 0;  // of the file
    std::uint64_t fileBytes = 0;   // of its clear bytes (the file itself for version 1)
    std::uint64_t blocks = 0;      // version 2: the blocks it is stored in
    std::uint64_t runs = 0;
    std::uint64_t dataBytes = 0;       // all non-sparse run bytes
    std::uint64_t mftBytes = 0;        // of which $MFT's
    std::uint64_t bootBytes = 0;       // and $Boot's (none in images made before they carried boot code)
    std::uint64_t mftRecordCount = 0;  // from the $MFT record at the start of the data
    std::uint64_t volumeClusters = 0;  // the source volume's size, from its boot sector or $Bitmap
    // The runs with clusters on the volume, by cluster: where each lies
    // (lcn, clusters) and where its data starts in the clear bytes (tag).
    // Sparse runs take no room here.
    std::vector<JudgedExtent> extents;
};

// Checks that the image is complete and well formed from end to end, and
// that it describes one sound volume: the cluster size is one NTFS knows
// and the one its boot sector and records use; the data starts with
// $MFT's own record; every run record names a run of the attribute its
// $MFT record holds, with that run's length, inside the volume and
// overlapping no other; $MFT and $MFTMirr lie inside the volume; nothing
// a restore would use as a record number, a cluster or a length is out of
// bounds.
ImageSummary SummarizeImage(platform::Handle image);

// Who follows a long judgement: how far its walk is (clear bytes of the
// image walked, of all of them), and whether to give it up, which ends it
// not ok. Both are asked now and then from the walking thread.
struct SummaryWatch {
    std::function<void(std::uint64_t walked, std::uint64_t total)> progress;
    std::function<bool()> stopWanted;
};
ImageSummary SummarizeImage(platform::Handle image, const SummaryWatch& watch);
// The same for the regular file at `path` (anything else is refused).
ImageSummary SummarizeImage(const std::string& path);

}  // namespace tav
