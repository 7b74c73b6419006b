#pragma once

#include <cstdint>
#include <string>

namespace zarvo {

// The progress lines a run writes to standard output (never to the output
// file), in the form engine/README.md documents:
//
//   Progress:  42% (burn-in), 9240 of 22000 iterations, 3.1 s elapsed, about 4 s left
//
// A line is due when the run has moved on by at least 2% of its iterations
// and at least a second has passed since the last line, so a terminal sees
// at most one a second and at most about fifty in all; a run that wrote any
// ends with a line at 100%.
class ProgressLines
{
public:
    // The line to write for `done` of `total` iterations after `seconds`
    // of sampling (ending in a line feed), or empty when none is due.
    std::string update(std::int64_t done, std::int64_t total, double seconds, bool burnIn);

private:
    int _percent = 0;
    double _seconds = 0.0;
    bool _wrote = false;
    bool _complete = false;
};

// "3.1 s" under a minute, "2:05" under an hour, "1:02:05" beyond.
std::string durationText(double seconds, bool tenths);

} // namespace zarvo
