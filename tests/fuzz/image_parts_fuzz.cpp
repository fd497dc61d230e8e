// Fuzz target: the judgement of an image kept in parts. The input is split
// at its first two NUL bytes into an image path and a folder entry name,
// and the rest into part records (4 bytes number, 1 byte kind, 8 bytes
// size). A name taken for a part must be that part's own name; parts
// accepted must join without gap or overlap into a whole no shorter than
// any of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/image_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = tav::platform;
    if (size > 4096) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const std::size_t imageEnd = nul ? static_cast<const std::uint8_t*>(nul) - data : size;
    const std::string image(text, imageEnd);
    std::size_t at = imageEnd < size ? imageEnd + 1 : size;
    const void* nul2 = std::memchr(data + at, 0, size - at);
    const std::size_t entryEnd = nul2 ? static_cast<const std::uint8_t*>(nul2) - data : size;
    const std::string entry(text + at, entryEnd - at);
    at = entryEnd < size ? entryEnd + 1 : size;

    if (const std::uint32_t n = p::ImagePartNumber(image, entry); n != 0) {
        const std::string path = p::ImagePartPath(image, n);
        if (n < 2 || path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) != entry) std::abort();
    }

    std::vector<p::ImagePartFound> parts;
    for (; at + 13 <= size; at += 13) {
        p::ImagePartFound f;
        f.number = tav::Le32(data + at);
        f.kind = static_cast<p::ImagePartKind>(data[at + 4] % 3);
        f.size = tav::Le64(data + at + 5);
        parts.push_back(f);
    }
    std::vector<std::uint64_t> starts;
    const std::string why = p::JudgeImageParts(image, parts, &starts);
    if (why.empty()) {
        if (parts.empty() || starts.size() != parts.size() + 1 || starts[0] != 0) std::abort();
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i].number != i + 1 || starts[i + 1] <= starts[i] || starts[i + 1] - starts[i] != parts[i].size)
                std::abort();
    }
    return 0;
}
