/*
 * Runs the tavolin binary and outside tools (truncate, ntfsresize, ntfsfix, sha256sum) for the
 * tests and judges what they report. Each runner goes through RunMerged or Run from
 * support/system.h, and ExpectSameContent compares manifests of two volumes. ClearBytesOf reads an
 * image's clear bytes through ImageFileReader.
 */
#include "support/cli.h"

#include <algorithm>

#include "engine/image_reader.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/manifest.h"
#include "support/system.h"

namespace tavtest {

int Tavolin(const std::vector<std::string>& args, std::string* output) {
    // argv[0] is the binary path fixed at build time; the output is copied out only when a pointer
    // is given.
    std::vector<std::string> argv{TAVOLIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int status = RunMerged(argv, &out);
    if (output) *output = out;
    return status;
}

std::string Blank(const std::string& path, const std::string& size) {
    // Removing first makes the file fresh, since truncate would keep the bytes of an existing
    // file.
    std::filesystem::remove(path);
    Run({"truncate", "-s", size, path});
    return path;
}

void ExpectSound(const std::string& image) {
    std::string out;
    EXPECT_EQ(RunMerged({"ntfsresize", "--info", "--force", "--no-progress-bar", image}, &out), 0) << out;
    // Any mention of "accounting" fails the check even when ntfsresize exits 0.
    EXPECT_EQ(out.find("accounting"), std::string::npos) << out;
    EXPECT_EQ(RunMerged({"ntfsfix", "--no-action", image}, &out), 0) << out;
}

void ExpectSameContent(const std::string& source, const std::string& copy, std::size_t minEntries) {
    const Manifest a = ManifestOf(source);
    const Manifest b = ManifestOf(copy);
    ASSERT_GE(a.size(), minEntries);
    EXPECT_EQ(FirstDifference(a, b), "");
}

std::string Hash(const std::string& path) {
    std::string out;
    Run({"sha256sum", path}, &out);
    // sha256sum prints the 64 hex digits of the digest first.
    return out.substr(0, 64);
}

std::string ClearBytesOf(const std::string& path) {
    const tav::platform::Handle f = tav::platform::OpenFileForReading(path);
    tav::ImageFileReader reader(f);
    std::string bytes;
    if (f != tav::platform::kInvalidHandle && reader.Open()) {
        bytes.resize(reader.ClearBytes());
        for (std::uint64_t at = 0; at < bytes.size();) {
            // Reads in chunks of at most 1 << 24 bytes (16 MiB) to fit Read's 32-bit length; 40
            // MiB reads as 16, 16 and 8. Any failed chunk makes the result "".
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size() - at, 1u << 24));
            if (!reader.Read(bytes.data() + at, n, at)) return {};
            at += n;
        }
    }
    if (f != tav::platform::kInvalidHandle) tav::platform::CloseFile(f);
    return bytes;
}

}  // namespace tavtest
