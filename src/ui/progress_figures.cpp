/*
 * Turns a transfer's byte counters and seconds into the texts a page shows, and keeps the rate
 * clock. Sizes go through KiB or MiB and then are scaled by 1/1024 steps. The clock measures the
 * rate from the first second that saw bytes done, and estimates the remaining time from that rate.
 */
#include "ui/progress_figures.h"

#include <cstdio>

namespace tav::ui {

namespace {

std::string Printf(const char* format, double value) {
    char text[64];
    // snprintf truncates at 64 bytes and always ends the text.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string FormatClock(std::uint32_t seconds) {
    // 3725 seconds gives 1 hour, (3725 - 3600) / 60 = 2 minutes and 5 seconds: "01:02:05".
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = (seconds - hours * 3600) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, seconds % 60);
    return text;
}

std::string FormatDoneSize(std::uint64_t bytes) {
    // Bytes shifted to KiB, then times 1/1024 to MiB. 1610612736 bytes gives 1536 MiB, which is
    // 1024 or more, so the result is "1.50 GB".
    const float mib = static_cast<float>(bytes >> 10) * 0.0009765625f;
    if (mib < 1024.0f) return Printf("%0.2f MB", mib);
    return Printf("%0.2f GB", mib * 0.0009765625f);
}

std::string FormatTotalSize(std::uint64_t bytes) {
    // Whole MiB times 1/1024. Anything below one MiB is dropped.
    const float gib = static_cast<float>(bytes >> 20) * 0.0009765625f;
    return Printf("%0.2f GB", gib);
}

std::string FormatVolumeSize(std::uint64_t bytes) {
    const float kib = static_cast<float>(bytes >> 10);
    // 1048576 KiB is 1 GiB, the switch from MB to GB.
    if (kib < 1048576.0f) return Printf("%0.2f MB", kib * 0.0009765625f);
    return Printf("%0.2f GB", kib * 0.0009765625f * 0.0009765625f);
}

int PercentDone(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    // Clamped, so the result stays within 0 to 100. Done 50 of 200 gives 25.
    if (done > total) done = total;
    // done * 100 cannot overflow for any disk below 2^57 bytes.
    return static_cast<int>(done * 100 / total);
}

ProgressClock::Reading ProgressClock::Tick(std::uint32_t now, std::uint64_t total, std::uint64_t done) {
    Reading reading;
    reading.elapsed = now - start_;
    // No bytes yet, or the counter went back to zero: the rate starts over.
    if (done == 0) {
        firstProgress_ = 0;
        return reading;
    }
    if (firstProgress_ == 0) {
        firstProgress_ = now;
        return reading;
    }
    if (now > firstProgress_) {
        // Bytes per second since the first progress. From 500 MB done 10 seconds after it, with
        // 2000 MB in all, the rate is 50 MB/s and 1500 / 50 = 30 seconds remain. A rate of 0 gives
        // no figure.
        const std::uint64_t rate = done / (now - firstProgress_);
        if (rate != 0) {
            reading.hasRemaining = true;
            reading.remaining = static_cast<std::uint32_t>((total > done ? total - done : 0) / rate);
        }
    }
    return reading;
}

}  // namespace tav::ui
