/*
 * Buffers a run's output and moves its finished files into place. FileSet::write() takes a
 * descriptor from open(), lets the producer fill a FileSink, then hands the sink's error to
 * close(). The list _pending links the steps: open() and adopt() add entries, close() drops a
 * failed one, commit() renames the rest in order, and the destructor unlinks what is left.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace zarvo {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

} // namespace

FileSink::FileSink(int fd)
    : _fd(fd)
{
    _buffer.reserve(kBufferSize);
}

void FileSink::put(std::string_view text)
{
    if (_buffer.size() + text.size() > kBufferSize)
        flush();
    if (text.size() > kBufferSize) {
        // A text above the limit has already made the flush above empty the buffer, so replacing
        // its content loses nothing and keeps the order.
        _buffer.assign(text);
        flush();
        return;
    }
    _buffer.append(text);
}

void FileSink::put(char c)
{
    if (_buffer.size() + 1 > kBufferSize)
        flush();
    _buffer.push_back(c);
}

void FileSink::put(double value)
{
    char text[64];
    const auto res = std::to_chars(text, text + sizeof text, value);
    put(std::string_view(text, static_cast<std::size_t>(res.ptr - text)));
}

bool FileSink::flush()
{
    const char* p = _buffer.data();
    std::size_t left = _buffer.size();
    while (left > 0 && _error == 0) {
        const ssize_t n = ::write(_fd, p, left);
        if (n < 0) {
            // An interrupted call is tried again; another error stays in _error, which ends this
            // loop and makes later flushes write nothing.
            if (errno != EINTR)
                _error = errno;
            continue;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    _buffer.clear();
    return _error == 0;
}

FileSet::~FileSet()
{
    for (const Pending& p : _pending)
        ::unlink(p.temporary.c_str());
}

int FileSet::open(const std::string& path, std::string& reason)
{
    std::string name = path + ".zarvo-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    // The permissions a new file would get, or those of the file replaced.
    struct stat earlier
    {
    };
    mode_t mode;
    if (::stat(path.c_str(), &earlier) == 0) {
        mode = earlier.st_mode & 07777;
    } else {
        // umask() tells the old mask only by setting a new one, so it is put back at once; a mask
        // of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    _pending.push_back({name, path});
    return fd;
}

bool FileSet::close(int fd, int writeError, std::string& reason)
{
    int error = writeError;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return true;
    reason = std::strerror(error);
    ::unlink(_pending.back().temporary.c_str());
    _pending.pop_back();
    return false;
}

void FileSet::adopt(const std::string& written, const std::string& target)
{
    // The permissions of the file replaced, as for the files written here.
    struct stat earlier
    {
    };
    if (::stat(target.c_str(), &earlier) == 0)
        ::chmod(written.c_str(), earlier.st_mode & 07777);
    _pending.push_back({written, target});
}

bool FileSet::commit(std::string& failedPath, std::string& reason)
{
    for (std::size_t k = 0; k < _pending.size(); ++k) {
        if (::rename(_pending[k].temporary.c_str(), _pending[k].target.c_str()) != 0) {
            failedPath = _pending[k].target;
            reason = std::strerror(errno);
            // Entries before k already carry their target names and keep them; the failed one and
            // those after it stay pending, for the destructor to remove.
            _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(k));
            return false;
        }
    }
    _pending.clear();
    return true;
}

} // namespace zarvo
