#pragma once

#include "base/files.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

    // Has every chain's rows up to `iterations` (counted over burn-in and sampling)
    // appended and flushed by a writer thread, while the chains go on: call it only
    // while no chain runs, with those rows complete; `result` must stay in place
    // until finish().
    void append(const McmcResult& result, int iterations);
    // Waits until everything appended is written, and ends the writer.
    void finish();
    // After finish(): false once a write failed (the final files are then written
    // as usual), and the iterations (burn-in and sampling) in the files.
    bool ok() const { return _ok; }
    int written() const { return _written; }
    // Closes the files and adds each to `files` as the content of "burn<k>.csv".
    bool handOver(FileSet& files, std::string& reason);

private:
    void write();

    std::string _folder;
    std::vector<int> _fds;
    std::vector<std::unique_ptr<FileSink>> _sinks;
    std::vector<std::string> _paths;
    std::string _traceFolder;
    int _written = 0;
    bool _ok = true;
    // The writer: formatting and writing the rows takes as long as sampling
    // them, so it runs beside the chains.
    std::thread _writer;
    std::mutex _mutex;
    std::condition_variable _wake;
    const McmcResult* _result = nullptr;
    int _target = 0;     // rows asked for
    bool _ending = false;
};

} // namespace zarvo
