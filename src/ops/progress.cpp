/*
 * Turns byte counts and a seconds clock into text figures: elapsed time, remaining time, percent,
 * and copied and total sizes. The clock keeps the time of the first tick that saw data and the
 * last estimate between calls.
 */
#include "ops/progress.h"

#include <cstdio>

namespace tav {
namespace {

// Hours do not wrap at 24: 3725 seconds gives "01:02:05".
std::string Hms(std::uint64_t seconds) {
    char buf[72];
    const std::uint64_t h = seconds / 3600;
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>((seconds - h * 3600) / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return buf;
}

}  // namespace

ProgressFigures ProgressTick(ProgressClock& clock, std::uint64_t total, std::uint64_t done, std::uint32_t now) {
    ProgressFigures f;
    f.elapsed = Hms(now - clock.startSeconds);
    // Zero bytes restarts the measurement. The first tick with data only notes the time, and the
    // rate is measured from there.
    if (done == 0) {
        clock.firstProgressSeconds = 0;
    } else if (clock.firstProgressSeconds == 0) {
        clock.firstProgressSeconds = now;
    } else if (now > clock.firstProgressSeconds) {
        // If done is 100 MB ten seconds after that time, the rate is 10 MB/s, so 900 MB left gives
        // "00:01:30". A rate of 0 keeps the previous estimate.
        const std::uint64_t rate = done / (now - clock.firstProgressSeconds);
        if (rate != 0) {
            clock.remaining = Hms(total > done ? (total - done) / rate : 0);
            f.remainingComputed = true;
        }
    }
    f.remaining = clock.remaining;
    // done>>10 is KiB, times 1/1024 gives MiB; total>>20, times 1/1024, gives GiB.
    const float doneMB = static_cast<float>(done >> 10) * 0.0009765625f;
    const float totalGB = static_cast<float>(total >> 20) * 0.0009765625f;
    // Clamped to 100 when done passes total; a total of 0 gives 0.
    f.percent = total != 0 ? static_cast<int>((done < total ? done : total) * 100 / total) : 0;
    char buf[64];
    if (doneMB < 1024.0f) std::snprintf(buf, sizeof buf, "%0.2f MB", static_cast<double>(doneMB));
    else std::snprintf(buf, sizeof buf, "%0.2f GB", static_cast<double>(doneMB * 0.0009765625f));
    f.copied = buf;
    std::snprintf(buf, sizeof buf, "%0.2f GB", static_cast<double>(totalGB));
    f.total = buf;
    return f;
}

}  // namespace tav
