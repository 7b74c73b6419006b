// Throughput of the engine runner: MB/s received through ProcessHandling from the stand-in
// printing 200,000 lines (about 10 MB), against the same bytes read from a plain pipe.
// Not a test; run it by hand on an optimised build. It uses a settings store and home of
// its own, never the user's.

#include "processhandling.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Lines = 200000;
constexpr int Rounds = 7;

struct Result
{
    qint64 bytes = 0;
    qint64 chunks = 0;
    double seconds = 0;
    // Spent by this (the receiving) process, children excluded.
    double cpuSeconds = 0;
    long pageFaults = 0;
};

struct Usage
{
    double cpu;
    long faults;
};

Usage usageNow()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            usage.ru_minflt + usage.ru_majflt};
}

// Everything the runner relays until the process finishes.
Result throughRunner(const QString& executable, const QString& file, const QString& output)
{
    ProcessHandling runner;
    Result r;
    QEventLoop loop;
    QObject::connect(&runner, &ProcessHandling::did_sendOut, &runner, [&r](const QString& text) {
        r.bytes += text.size(); // the text is ASCII: one byte a character
        ++r.chunks;
    });
    QObject::connect(&runner, &ProcessHandling::did_finish, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    const Usage before = usageNow();
    timer.start();
    if (!runner.run(executable, file, output))
        return r;
    loop.exec();
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.cpuSeconds = usageNow().cpu - before.cpu;
    r.pageFaults = usageNow().faults - before.faults;
    return r;
}

// The same bytes from a plain pipe, read in 64 KiB pieces.
Result throughPipe(const QString& command)
{
    Result r;
    QElapsedTimer timer;
    const Usage before = usageNow();
    timer.start();
    FILE* pipe = ::popen(qPrintable(command), "r");
    if (!pipe)
        return r;
    std::vector<char> buffer(65536);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        r.bytes += qint64(n);
        ++r.chunks;
    }
    ::pclose(pipe);
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.cpuSeconds = usageNow().cpu - before.cpu;
    r.pageFaults = usageNow().faults - before.faults;
    return r;
}

void report(const char* name, const std::function<Result()>& once)
{
    std::vector<Result> results;
    for (int i = 0; i < Rounds; ++i)
        results.push_back(once());
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    const Result median = results[results.size() / 2];
    const Result best = results.front();
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.cpuSeconds < b.cpuSeconds; });
    const Result typical = results[results.size() / 2];
    std::printf("%-36s %8lld bytes %4lld chunks  median %6.1f MB/s  best %6.1f MB/s  receiver: CPU %5.1f ms, "
                "%5ld page faults\n",
                name, static_cast<long long>(median.bytes), static_cast<long long>(median.chunks),
                double(median.bytes) / median.seconds / 1e6, double(best.bytes) / best.seconds / 1e6,
                typical.cpuSeconds * 1e3, typical.pageFaults);
}

QString quoted(const QString& path)
{
    return "'" + QString(path).replace("'", "'\\''") + "'";
}

} // namespace

int main(int argc, char** argv)
{
    // The settings store opens before main, so isolation means starting again with a
    // home and settings folder of our own.
    if (qEnvironmentVariableIsEmpty("ZARVO_BENCH_HOME")) {
        char home[] = "/tmp/zarvo-bench-XXXXXX";
        if (!::mkdtemp(home))
            return 1;
        ::setenv("ZARVO_BENCH_HOME", home, 1);
        ::setenv("HOME", home, 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString home = qEnvironmentVariable("ZARVO_BENCH_HOME");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const QString standin = QStringLiteral(ZARVO_STANDIN);
    const QString syntax = dir.filePath("lines.imp");
    const QString data = dir.filePath("lines.txt");
    const QString cat = dir.filePath("cat-first-argument");
    {
        QFile f(syntax);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QStringLiteral("#%stdout-lines %1\n").arg(Lines).toUtf8());
    }
    {
        // The runner always appends "--output FILE"; this passes only the first argument to cat.
        QFile f(cat);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("#!/bin/sh\nexec cat \"$1\"\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    QProcess generate;
    generate.setStandardOutputFile(data);
    generate.start(standin, {syntax});
    if (!generate.waitForFinished(60000) || QFileInfo(data).size() != qint64(Lines) * 52) {
        std::fprintf(stderr, "could not produce the reference output\n");
        return 1;
    }

    std::printf("%d lines, %lld bytes; %d rounds each\n", Lines, static_cast<long long>(QFileInfo(data).size()),
                Rounds);
    report("runner <- stand-in (200,000 lines)",
           [&] { return throughRunner(standin, syntax, dir.filePath("lines.zarvo-out")); });
    report("runner <- cat of the same file", [&] { return throughRunner(cat, data, dir.filePath("cat.out")); });
    report("plain pipe <- stand-in", [&] { return throughPipe("exec " + quoted(standin) + " " + quoted(syntax)); });
    report("plain pipe <- cat of the same file", [&] { return throughPipe("exec cat " + quoted(data)); });

    QDir(home).removeRecursively();
    return 0;
}
