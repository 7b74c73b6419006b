/*
 * Streams burn-in rows to one file per chain in a "live" folder while sampling goes on. append
 * publishes a result and an iteration target under the mutex, a background thread in write catches
 * up with the newest target, finish lets it drain and joins it, and handOver passes the files to a
 * FileSet. The calls must come in that order; files not handed over are deleted by the destructor.
 */
#include "reports/livetrace.h"

#include "reports/report.h"
#include "chains/sampler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarvo {

LiveTrace::LiveTrace(const std::string& traceFolder, const std::string& labels, int chains)
    : _folder(traceFolder + "/live")
    , _traceFolder(traceFolder)
{
    // A folder that already exists is accepted; O_TRUNC below empties files left in it.
    if (::mkdir(_folder.c_str(), 0777) != 0 && errno != EEXIST) {
        _ok = false;
        return;
    }
    const std::string labelsPath = _folder + "/labels.dat";
    const int lfd = ::open(labelsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (lfd >= 0) {
        FileSink sink(lfd);
        sink.put(labels);
        _ok = sink.flush();
        ::close(lfd);
    } else {
        _ok = false;
    }
    for (int c = 0; c < chains && _ok; ++c) {
        const std::string path = _folder + "/burn" + std::to_string(c + 1) + ".csv";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            _ok = false;
            break;
        }
        _fds.push_back(fd);
        _paths.push_back(path);
        _sinks.push_back(std::make_unique<FileSink>(fd));
    }
}

LiveTrace::~LiveTrace()
{
    finish();
    for (int fd : _fds)
        if (fd >= 0)
            ::close(fd);
    for (const std::string& p : _paths)
        ::unlink(p.c_str());
    ::unlink((_folder + "/labels.dat").c_str());
    ::rmdir(_folder.c_str());
}

// The result must stay alive, and its announced rows unchanged, until finish returns: write reads
// them without the lock.
void LiveTrace::append(const McmcResult& result, int iterations)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (!_ok || _ending || iterations <= _target)
            return;
        _result = &result;
        _target = iterations;
    }
    if (!_writer.joinable())
        _writer = std::thread([this] { write(); });
    _wake.notify_one();
}

void LiveTrace::write()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _ending || _target > _written; });
        // The wait ends on new rows or on ending, so having caught up here means ending.
        if (_target <= _written)
            return; // ending, all written
        // With _written 100 and _target 250 this pass covers 100 to 250; a target of 400 set
        // meanwhile is left to the next pass.
        const int from = _written, to = _target;
        const McmcResult& result = *_result;
        lock.unlock();
        bool ok = true;
        for (std::size_t c = 0; c < _sinks.size() && ok; ++c) {
            writeBurnRows(*_sinks[c], result, static_cast<int>(c), from, to);
            ok = _sinks[c]->flush();
        }
        lock.lock();
        if (!ok) {
            _ok = false;
            return;
        }
        _written = to;
    }
}

void LiveTrace::finish()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _ending = true;
    }
    _wake.notify_one();
    if (_writer.joinable())
        _writer.join();
}

bool LiveTrace::handOver(FileSet& files, std::string& reason)
{
    for (std::size_t c = 0; c < _fds.size(); ++c) {
        const int error = _sinks[c]->flush() ? 0 : _sinks[c]->errorNumber();
        const int closed = ::close(_fds[c]);
        // Keeps the destructor from closing the descriptor again.
        _fds[c] = -1;
        if (error != 0 || closed != 0) {
            reason = std::strerror(error != 0 ? error : errno);
            return false;
        }
    }
    for (std::size_t c = 0; c < _paths.size(); ++c)
        files.adopt(_paths[c], _traceFolder + "/burn" + std::to_string(c + 1) + ".csv");
    // The destructor unlinks what is still listed, so adopted files must leave the list.
    _paths.clear();
    return true;
}

} // namespace zarvo
