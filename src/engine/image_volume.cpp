/*
 * Presents an image's volume as one flat run of bytes. The constructor turns the summary's judged
 * extents into byte ranges. Read returns bytes of those ranges from the image's clear bytes and
 * zeros for every other byte.
 */
#include "engine/image_volume.h"

#include <algorithm>
#include <cstring>

namespace tav {

ImageVolumeReader::ImageVolumeReader(std::intptr_t image, const ImageSummary& summary) : reader_(image) {
    const std::uint64_t cluster = summary.header.bytesPerCluster;
    volumeBytes_ = summary.volumeClusters * cluster;
    // Judged apart and sorted by cluster.
    pieces_.reserve(summary.extents.size());
    for (const JudgedExtent& x : summary.extents) pieces_.push_back(Piece{x.lcn * cluster, x.clusters * cluster, x.tag});
}

bool ImageVolumeReader::Open() { return reader_.Open(); }

bool ImageVolumeReader::Read(void* out, std::uint64_t length, std::uint64_t offset) {
    // Subtracting, rather than adding, keeps offset plus length from overflowing, and a read past
    // the volume's end fails.
    if (offset > volumeBytes_ || length > volumeBytes_ - offset) return false;
    auto* to = static_cast<std::uint8_t*>(out);
    // The first piece that ends after `offset`.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t at, const Piece& p) { return at < p.volumeAt + p.bytes; });
    while (length > 0) {
        if (it == pieces_.end() || offset < it->volumeAt) {
            // Free clusters up to the next piece.
            const std::uint64_t n = it == pieces_.end() ? length : std::min(length, it->volumeAt - offset);
            std::memset(to, 0, n);
            to += n;
            offset += n;
            length -= n;
            continue;
        }
        const std::uint64_t n = std::min(length, it->volumeAt + it->bytes - offset);
        for (std::uint64_t done = 0; done < n;) {
            // The image reader takes 32-bit lengths, so a long stretch is read in chunks of at
            // most 1 << 30 bytes.
            const std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, 1u << 30));
            // For example, offset 4096 in a piece that starts at volume byte 0 with clearAt 512
            // reads clear byte 4608.
            if (!reader_.Read(to + done, part, it->clearAt + (offset + done - it->volumeAt))) return false;
            done += part;
        }
        to += n;
        offset += n;
        length -= n;
        // The read goes on into the next piece, or into the zeros before it.
        ++it;
    }
    return true;
}

}  // namespace tav
