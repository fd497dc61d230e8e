// Test helpers: scratch directories, external tools, loop devices and
// ntfs-3g mounts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavtest {

bool IsRoot();

// Runs a program with arguments (no shell); returns its exit status and
// fills `output` with its standard output when given.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
// The same, with standard error merged into `output`.
int RunMerged(const std::vector<std::string>& argv, std::string* output);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::vector<std::string> SplitLines(const std::string& text);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The job mounts Tavolin made of `device` (a disk or one of its
// partitions) that are still there; other tests' mounts do not count.
std::vector<std::string> JobMountsOf(const std::string& device);

// A loop device over an image file, detached on destruction.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image, std::uint32_t sectorSize = 512);
    ~LoopDevice();
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An ntfs-3g mount of a device or image, unmounted on destruction.
class NtfsMount {
public:
    NtfsMount(const std::string& device, const std::string& mountPoint, bool readOnly = false,
              const std::string& options = "");
    ~NtfsMount();
    bool ok() const { return ok_; }
    const std::string& path() const { return mountPoint_; }
    void Unmount();

private:
    std::string mountPoint_;
    bool ok_ = false;
};

// What stands at `path`, without following a link: its kind, inode, a
// link's target, and a file's or block device's content hash. Equal
// descriptions mean nothing there was replaced or written.
std::string Describe(const std::string& path);

}  // namespace tavtest
