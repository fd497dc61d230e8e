// Fuzz target: the end of a version-2 image (end record, index, trailer)
// as a hostile file gives it. The first 8 input bytes are where the end
// record starts; the rest is the image from there to its end. It is judged
// whole (as a stream reader does) and in pieces of the lengths the input's
// first bytes choose (as the file reader does); both must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 + tav::kEndRecordBytes) return 0;
    std::uint64_t endOffset = 0;
    std::memcpy(&endOffset, data, 8);
    std::vector<std::uint8_t> end(data + 8, data + size);

    tav::EndRecord whole;
    std::vector<std::uint64_t> offsets;
    std::string problem;
    const bool decoded = tav::DecodeEnd(end.data(), end.size(), endOffset, tav::kBlockClearBytes, &whole, &offsets, &problem);

    tav::EndJudge judge(endOffset, end.size(), tav::kBlockClearBytes);
    bool judged = judge.Begin(end.data());
    for (std::size_t at = tav::kEndRecordBytes, k = 0; judged && at < end.size(); ++k) {
        const std::size_t piece = std::min<std::size_t>(end.size() - at, 1 + data[k % 8] % 61);
        judged = judge.Feed(end.data() + at, piece);
        at += piece;
    }
    judged = judged && judge.Finish();
    if (judged != decoded) __builtin_trap();
    if (decoded) {
        if (offsets.size() != whole.blocks || judge.End().blocks != whole.blocks) __builtin_trap();
        for (std::size_t i = 0; i < offsets.size(); ++i)
            if (offsets[i] >= endOffset || (i > 0 && offsets[i] <= offsets[i - 1])) __builtin_trap();
    }
    return 0;
}
