// Fuzz target: the first 64 bytes of a version-2 image, as a hostile file
// or stream gives them, through the container header's decoder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < tav::kContainerHeaderBytes) return 0;
    // Exactly the header's bytes, so that reading past them is caught.
    std::vector<std::uint8_t> head(data, data + tav::kContainerHeaderBytes);
    tav::ContainerHeader h;
    std::string problem;
    if (tav::DecodeContainerHeader(head.data(), &h, &problem)) {
        // What is accepted is what the writer would write.
        const std::array<std::uint8_t, tav::kContainerHeaderBytes> again = tav::EncodeContainerHeader(h);
        if (std::memcmp(again.data(), head.data(), again.size()) != 0) __builtin_trap();
        if (h.blockClearBytes < tav::kBlockClearMin || h.blockClearBytes > tav::kBlockClearMax) __builtin_trap();
    }
    return 0;
}
