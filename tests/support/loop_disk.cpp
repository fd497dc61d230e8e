/*
 * Attaches a disk image as a loop device, adds its partition nodes with partx and waits for them,
 * and on destruction removes the nodes and detaches the device.
 */
#include "support/loop_disk.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/system.h"

namespace tavtest {

LoopDisk::LoopDisk(const std::string& image, int partitions) : image_(image) {
    std::string out;
    if (Run({"losetup", "--find", "--show", "--partscan", image}, &out) != 0) return;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    path_ = out;
    Rescan(partitions);
}

void LoopDisk::Rescan(int partitions) {
    Run({"partx", "-a", path_});
    // Waits at most 200 rounds of 10 ms, two seconds, for the node of the last partition; zero
    // partitions skip the wait.
    for (int i = 0; i < 200 && partitions > 0 && !std::filesystem::exists(Part(partitions)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LoopDisk::~LoopDisk() {
    if (!path_.empty()) {
        Run({"partx", "-d", path_});
        Run({"losetup", "-d", path_});
    }
}

std::string LoopDisk::Bytes() const { return ReadFile(image_); }

}  // namespace tavtest
