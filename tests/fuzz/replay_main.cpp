// Runs a fuzz target over the files of its seed corpus, so that the
// ordinary test build exercises it (under the sanitizers in the debug
// preset) without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            // Shorter prefixes and bit flips too, a few hundred at most for
            // a large input (each of a volume's runs builds a volume).
            const std::size_t cutStep = std::max<std::size_t>(97, bytes.size() / 64);
            const std::size_t flipStep = std::max<std::size_t>(13, bytes.size() / 256);
            for (std::size_t cut = 0; cut < bytes.size(); cut += cutStep) LLVMFuzzerTestOneInput(bytes.data(), cut);
            for (std::size_t flip = 0; flip < bytes.size(); flip += flipStep) {
                bytes[flip] ^= 0x80;
                LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
                bytes[flip] ^= 0x80;
            }
            ++files;
        }
    }
    std::printf("replayed %d corpus files\n", files);
    return files > 0 ? 0 : 1;
}
