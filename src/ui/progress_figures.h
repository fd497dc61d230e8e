// The figures a page shows while data moves, worked out once a second from
// the transfer's counters.
#pragma once

#include <cstdint>
#include <string>

namespace tav::ui {

// "hh:mm:ss"; hours do not wrap at a day.
std::string FormatClock(std::uint32_t seconds);
// Bytes done: "512.00 MB" below 1024 MiB, else "1.25 GB".
std::string FormatDoneSize(std::uint64_t bytes);
// The whole size, always in GB: "0.50 GB".
std::string FormatTotalSize(std::uint64_t bytes);
// A volume's size in the partition list: "1023.99 MB" below 1 GiB, else "1.00 GB".
std::string FormatVolumeSize(std::uint64_t bytes);
// Whole percent done, truncated; 0 for a total of 0.
int PercentDone(std::uint64_t done, std::uint64_t total);

// The clock of one transfer: elapsed time from the start, remaining time
// from the rate since the first second that saw bytes done.
class ProgressClock {
public:
    void Start(std::uint32_t nowSeconds) {
        start_ = nowSeconds;
        firstProgress_ = 0;
    }

    struct Reading {
        std::uint32_t elapsed = 0;
        bool hasRemaining = false;  // false: keep showing the previous remaining time
        std::uint32_t remaining = 0;
    };
    Reading Tick(std::uint32_t nowSeconds, std::uint64_t total, std::uint64_t done);

private:
    std::uint32_t start_ = 0;
    std::uint32_t firstProgress_ = 0;  // 0: no byte seen done yet
};

}  // namespace tav::ui
