/*
 * Turns a run's iteration counts into progress lines and formats durations. update() returns the
 * line to print or an empty string, and its fields remember the last line written, so one object
 * has to serve one run with counts that rise. Once completion has been seen, later calls return
 * nothing.
 */
#include "chains/progress.h"

#include <cmath>
#include <cstdio>

namespace zarvo {

std::string durationText(double seconds, bool tenths)
{
    char text[64];
    // At one decimal, 59.95 would print as "60.0 s", so from here on the clock form takes over and
    // gives "1:00".
    if (seconds < 59.95) {
        std::snprintf(text, sizeof text, tenths ? "%.1f s" : "%.0f s", seconds);
        return text;
    }
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string ProgressLines::update(std::int64_t done, std::int64_t total, double seconds, bool burnIn)
{
    if (total <= 0 || _complete)
        return {};
    const bool complete = done >= total;
    const int percent = complete ? 100 : static_cast<int>(done * 100 / total);
    if (complete) {
        // Only a run that showed its progress says that it is done.
        _complete = true;
        if (!_wrote)
            return {};
    } else if (percent < _percent + 2 || seconds < _seconds + 1.0) {
        return {};
    }
    _percent = percent;
    _seconds = seconds;
    _wrote = true;
    char text[256];
    const std::string elapsed = durationText(seconds, true);
    if (complete) {
        std::snprintf(text, sizeof text, "Progress: 100%% (done), %lld of %lld iterations, %s elapsed\n",
                      static_cast<long long>(total), static_cast<long long>(total), elapsed.c_str());
    } else {
        // Assumes the pace so far holds: 5000 of 20000 iterations in 2.5 s leave 2.5 * 15000 /
        // 5000 = 7.5 s, shown as 8 s.
        const double left = done > 0 ? seconds * static_cast<double>(total - done) / static_cast<double>(done) : 0.0;
        std::snprintf(text, sizeof text, "Progress: %3d%% (%s), %lld of %lld iterations, %s elapsed, about %s left\n",
                      percent, burnIn ? "burn-in" : "sampling", static_cast<long long>(done),
                      static_cast<long long>(total), elapsed.c_str(), durationText(std::ceil(left), false).c_str());
    }
    return text;
}

} // namespace zarvo
