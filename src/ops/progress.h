// The progress figures a page or the command line shows for a transfer.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

struct ProgressClock {
    std::uint32_t startSeconds = 0;
    std::uint32_t firstProgressSeconds = 0;  // 0: no byte done yet
    // Kept until a new figure is computed; empty while no rate is known (a
    // time worked out from no rate would be a made-up figure).
    std::string remaining;
};

struct ProgressFigures {
    int percent = 0;
    std::string elapsed;    // "%02d:%02d:%02d"
    std::string remaining;           // empty until a rate is known
    bool remainingComputed = false;  // this tick worked out a new remaining time
    std::string copied;     // "12.34 MB" or "1.23 GB"
    std::string total;      // "1.23 GB"
};

// One tick: `now` in whole seconds on the same clock as the start.
ProgressFigures ProgressTick(ProgressClock& clock, std::uint64_t totalBytes, std::uint64_t doneBytes,
                             std::uint32_t now);

}  // namespace tav
