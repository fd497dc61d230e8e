// Fuzz target: one block of a version-2 image as read whole from a hostile
// file (its header, then its stored bytes), proven as every reader proves
// it: header fields against the block size, length, checksum, and that it
// unpacks to exactly its clear size. The first 8 input bytes give the
// clear bytes left in the image from the block's start.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 + tav::kBlockHeaderBytes) return 0;
    std::uint64_t clearLeft = 0;
    std::memcpy(&clearLeft, data, 8);
    // The block alone, so that reading past it is caught.
    std::vector<std::uint8_t> block(data + 8, data + size);
    static const std::unique_ptr<std::uint8_t[]> clear(new std::uint8_t[tav::kBlockClearBytes]);
    std::uint32_t clearBytes = 0;
    const std::uint8_t* clearAt = nullptr;
    const std::string why = tav::ProveBlock(block.data(), block.size(), 0, tav::kBlockClearBytes, clearLeft, clear.get(),
                                            &clearBytes, &clearAt);
    if (why.empty()) {
        if (clearBytes == 0 || clearBytes > tav::kBlockClearBytes || clearBytes > clearLeft || clearAt == nullptr)
            __builtin_trap();
        // Every clear byte it points at is there to read (ASan tells).
        volatile std::uint8_t last = clearAt[clearBytes - 1];
        (void)last;
    }
    // The header alone, as a stream reader judges it before its data.
    tav::BlockHeader h;
    if (tav::DecodeBlockHeader(block.data(), &h)) tav::JudgeBlockHeader(h, 0, tav::kBlockClearBytes, ~0ull);
    return 0;
}
