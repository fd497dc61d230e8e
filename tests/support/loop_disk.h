// A disk image with a partition table, attached as a loop device with its
// partitions (partx adds their nodes, since no udev runs here).
#pragma once

#include <string>

namespace tavtest {

class LoopDisk {
public:
    LoopDisk(const std::string& image, int partitions);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    // Adds the nodes of a table written since.
    void Rescan(int partitions);
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string Part(int n) const { return path_ + "p" + std::to_string(n); }
    std::string Bytes() const;

private:
    std::string image_;
    std::string path_;
};

}  // namespace tavtest
