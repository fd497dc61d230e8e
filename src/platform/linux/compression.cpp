/*
 * Compresses and decompresses single zstd frames, each holding one block whose clear size the
 * caller knows. A BlockCompressor owns one compression context, set up once with its level, a
 * stated content size and no checksum, and reuses it for each Compress call. Decompression needs
 * no object and uses a context kept per thread. Failure is plain: Compress returns zero, and
 * DecompressBlock returns false.
 */
#include "platform/compression.h"

#include <zstd.h>

namespace tav::platform {

std::size_t CompressedBound(std::size_t clearBytes) { return ZSTD_compressBound(clearBytes); }
int MinCompressionLevel() { return 1; }
int MaxCompressionLevel() { return ZSTD_maxCLevel(); }

struct BlockCompressor::State {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ~State() { ZSTD_freeCCtx(cctx); }
};

BlockCompressor::BlockCompressor(int level) : state_(std::make_unique<State>()) {
    ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 0);
    // Frames written here state their clear size, which DecompressBlock insists on before it
    // decodes anything.
    ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_contentSizeFlag, 1);
}
BlockCompressor::~BlockCompressor() = default;

std::size_t BlockCompressor::Compress(const void* in, std::size_t length, void* out, std::size_t room) {
    if (state_->cctx == nullptr) return 0;
    // A null context, a `room` too small for the frame or any other zstd error all come back as
    // zero, so zero always means failure.
    const std::size_t n = ZSTD_compress2(state_->cctx, out, room, in, length);
    return ZSTD_isError(n) ? 0 : n;
}

bool DecompressBlock(const void* in, std::size_t length, void* out, std::size_t clearBytes) {
    // The frame's own account of its size is checked first; the output
    // buffer bounds what it can give in any case.
    const unsigned long long said = ZSTD_getFrameContentSize(in, length);
    if (said != clearBytes) return false;
    // Bytes trailing the frame, or a frame cut short, make its measured size differ from `length`,
    // and the block is refused.
    if (ZSTD_findFrameCompressedSize(in, length) != length) return false;
    // Each thread creates one context on first use and keeps it until the thread ends, so
    // concurrent calls never share one.
    thread_local struct Dctx {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        ~Dctx() { ZSTD_freeDCtx(d); }
    } dctx;
    if (dctx.d == nullptr) return false;
    const std::size_t n = ZSTD_decompressDCtx(dctx.d, out, clearBytes, in, length);
    return !ZSTD_isError(n) && n == clearBytes;
}

}  // namespace tav::platform
