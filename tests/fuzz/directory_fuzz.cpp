// Fuzz target: names looked up in a hostile volume's directory indexes. The
// input's first 32 bytes are a path ("Windows/System32", NUL-padded), the
// rest builds a small volume (see fuzz_volume.h) whose records 1-15 and
// clusters after the $MFT (index blocks, file data) come from the input.
// The lookups, the path walk and the hibernation check read the index root,
// the index blocks through their run list and bitmap, and a file's first
// bytes; nothing may read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_volume.h"
#include "ntfs/directory_lookup.h"
#include "ntfs/hibernation.h"
#include "ntfs/ntfs_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kPath = 32;
    if (size < kPath + tavfuzz::kVolumeHeader || size > kPath + (1u << 20)) return 0;
    std::string path;
    for (std::size_t i = 0; i < kPath && data[i] != 0; ++i) path.push_back(static_cast<char>(data[i]));
    const tavfuzz::VolumeFile file(tavfuzz::VolumeBytes(data + kPath, size - kPath));
    if (file.Path().empty()) return 0;
    tavfuzz::NoWaits noWaits;
    tavfuzz::ReusedVolume reused;
    tav::NtfsVolume& v = reused.Get();
    if (v.device.InitDiskPath(file.Path(), true) != 0 || tav::LoadMftRecordZero(v) != tav::NtfsStatus::kOk) return 0;

    tav::HasDirectoryPath(v, path);
    const std::string first = path.substr(0, path.find('/'));
    const std::uint64_t found = tav::FindInDirectory(v, tav::kRootDirectoryRecord, first);
    if (found != 0) tav::FindInDirectory(v, found, path.substr(path.find('/') + 1));
    tav::IsHibernated(v);
    return 0;
}
