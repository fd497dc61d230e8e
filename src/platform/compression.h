// Block compression (zstd): each block is one independent frame, so that
// any block can be read back alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tav::platform {

// The most a block of `clearBytes` can take once compressed.
std::size_t CompressedBound(std::size_t clearBytes);

// The compression levels zstd accepts (1 = fastest).
int MinCompressionLevel();
int MaxCompressionLevel();

// One compressor, kept for many blocks (one per thread).
class BlockCompressor {
public:
    explicit BlockCompressor(int level);
    ~BlockCompressor();
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;
    // Compresses `in` into `out` (room for CompressedBound bytes); the
    // compressed length, or 0 on failure.
    std::size_t Compress(const void* in, std::size_t length, void* out, std::size_t room);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decompresses one frame into exactly `clearBytes` bytes at `out`: false
// when the frame is damaged, says another size, or would give more (its
// output never goes past `clearBytes`).
bool DecompressBlock(const void* in, std::size_t length, void* out, std::size_t clearBytes);

}  // namespace tav::platform
