#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Buffered output to one open file; remembers the first error.
class FileSink
{
public:
    explicit FileSink(int fd);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void put(std::string_view text);
    void put(char c);
    void put(double value); // shortest text that reads back as the same double
    // Writes what is buffered; false (with errorNumber()) on any failure so far.
    bool flush();
    int errorNumber() const { return _error; }

private:
    int _fd;
    int _error = 0;
    std::string _buffer;
};

// The files of one run. Each is written under a temporary name in its own
// folder and renamed into place only when every file of the run is
// complete, so each target is either its earlier complete version or this
// run's: a full disk, a failed write or a kill during writing never leaves
// a truncated file in its place. Temporaries not committed are removed
// when the set is destroyed.
class FileSet
{
public:
    FileSet() = default;
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;
    ~FileSet();

    // Writes `path`'s content through `produce` into a temporary beside
    // it. False, with `reason` (the system's words), when it cannot.
    template <typename Produce>
    bool write(const std::string& path, Produce produce, std::string& reason)
    {
        const int fd = open(path, reason);
        if (fd < 0)
            return false;
        FileSink sink(fd);
        produce(sink);
        return close(fd, sink.flush() ? 0 : sink.errorNumber(), reason);
    }

    // Takes a complete file written elsewhere on the same file system as the new content
    // of `target`: renamed into place with the others, removed if never committed.
    void adopt(const std::string& written, const std::string& target);

    // Renames every temporary into place. False with the target that
    // could not be replaced (and the reason) when a rename fails.
    bool commit(std::string& failedPath, std::string& reason);

private:
    int open(const std::string& path, std::string& reason);
    bool close(int fd, int writeError, std::string& reason);

    struct Pending
    {
        std::string temporary, target;
    };
    std::vector<Pending> _pending;
};

} // namespace zarvo
