#pragma once

#include "files.h"

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

struct McmcResult;

// The iteration files written while the chains run, so that a viewer can follow them:
// "live/labels.dat" and "live/burn<k>.csv" in the trace folder, appended and flushed
// block by block. They never take the final names while being written: at the end each
// chain's file is handed to the run's FileSet and renamed to "burn<k>.csv" with the
// other files, so the final files are exactly those a run without a viewer leaves.
// Whatever was not handed over is removed, with the folder, when this goes.
class LiveTrace
{
public:
    LiveTrace(const std::string& traceFolder, const std::string& labels, int chains);
    LiveTrace(const LiveTrace&) = delete;
    LiveTrace& operator=(const LiveTrace&) = delete;
    ~LiveTrace();

    // Appends every chain's rows up to `iterations` (counted over burn-in and sampling)
    // and flushes them. Call only while no chain runs.
    void append(const McmcResult& result, int iterations);
    // False once a write failed: the final files are then written as usual.
    bool ok() const { return _ok; }
    // Iterations (burn-in and sampling) in the files so far.
    int written() const { return _written; }
    // Closes the files and adds each to `files` as the content of "burn<k>.csv".
    bool handOver(FileSet& files, std::string& reason);

private:
    std::string _folder;
    std::vector<int> _fds;
    std::vector<std::unique_ptr<FileSink>> _sinks;
    std::vector<std::string> _paths;
    std::string _traceFolder;
    int _written = 0;
    bool _ok = true;
};

} // namespace zarvo
