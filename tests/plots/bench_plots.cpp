// Speed of plot generation and of the all-plots PDF, on an optimised build:
//   cmake --build <build> --target run_bench_plots
// 50 parameters x 4 chains x 10,000 iterations. The floor is the same 50 gnuplot scripts
// run back to back without the generator: one process per plot allows no less.
#include "graphingengine.h"
#include "plotfixtures.h"
#include "plotsettings.h"
#include "svgrender.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

// Times the plot generator against bare gnuplot runs, then times the PDF of all plots, and prints
// medians over the rounds. Each round first lets the engine generate the plots from fixture files
// in a temporary directory, then replays the scripts it produced one after another, so the second
// half depends on the first. The PDF rounds come last and work on the same directory.
constexpr int kParameters = 50;
constexpr int kChains = 4;
constexpr int kIterations = 10000;
// Keep this odd: median() takes the element at size / 2, index 1 of 3, which for an even count
// would be the upper of the two middle values.
constexpr int kRounds = 3;

struct Usage
{
    double self = 0;     // ms of CPU used by this process
    double children = 0; // ms of CPU used by finished child processes
};

// Both figures are running totals, so callers subtract two snapshots. Child processes count only
// once they have ended and been waited for.
Usage usage()
{
    auto ms = [](const rusage& r) {
        // Seconds times 1e3 plus microseconds over 1e3: 1 s and 250000 us give 1250 ms.
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {ms(self), ms(children)};
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. The list must not be
// empty.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

QString loadAverage()
{
    QFile f("/proc/loadavg");
    // The fallback ends in a newline like the real file does, because the printf that shows it
    // adds none.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString("?\n");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fprintf(stderr, "Run through the run_bench_plots target (own settings store).\n");
        return 2;
    }
    QTemporaryDir dir;
    PlotFixtures::writeBetaLabels(dir.path(), kParameters);
    PlotFixtures::writeChains(dir.path(), kParameters, kChains, kIterations);
    PlotSettings settings;

    // End-to-end and floor rounds alternate, so that a change in machine load hits both.
    // CPU times (ours and the children's) are given too: they hardly depend on that load.
    QList<double> endToEnd, floor, pdf, ownCpu, gnuplotCpuE2e, gnuplotCpuFloor;
    QStringList scripts;
    QTemporaryDir floorDir;
    for (int round = 0; round < kRounds; ++round) {
        // Plots from the round before are removed ahead of the timer, so each round starts from
        // none and the deletion is not timed.
        for (const QString& f : QDir(dir.path()).entryList({"*.svg"}))
            QFile::remove(dir.filePath(f));
        Usage before = usage();
        QElapsedTimer t;
        t.start();
        {
            GraphingEngine engine(nullptr, dir.path());
            QEventLoop loop;
            int code = -1;
            QObject::connect(&engine, &GraphingEngine::did_finish, &loop, [&](int c) {
                code = c;
                loop.quit();
            });
            if (!engine.runTraceplots("burn", kChains, &settings))
                return 1;
            loop.exec();
            // A failing gnuplot is only reported; the round is still timed and counted.
            if (code != 0)
                std::fprintf(stderr, "gnuplot exit code %d\n", code);
            // Copied out before the engine goes out of scope, for the replay below.
            scripts = engine.scripts();
        }
        // Read after the block closes, so destroying the engine is part of the time.
        endToEnd << t.nsecsElapsed() / 1e6;
        Usage after = usage();
        ownCpu << after.self - before.self;
        gnuplotCpuE2e << after.children - before.children;

        before = usage();
        t.start();
        for (int k = 0; k < scripts.size(); ++k) {
            QProcess p;
            p.setStandardOutputFile(floorDir.filePath("plot" + QString::number(k + 1) + ".svg"));
            p.start(GraphingEngine::program(), {"-e", scripts.at(k)});
            // Waits without a time limit, which keeps the runs strictly one at a time and lets the
            // CPU time of each enter the children's total.
            p.waitForFinished(-1);
        }
        floor << t.nsecsElapsed() / 1e6;
        gnuplotCpuFloor << usage().children - before.children;
    }

    qint64 pdfSize = 0;
    QList<double> pdfCpu;
    for (int round = 0; round < kRounds; ++round) {
        SvgRender set(nullptr, dir.path(), false);
        const Usage before = usage();
        QElapsedTimer t;
        t.start();
        set.saveAllPdf(dir.filePath("all.pdf"));
        pdf << t.nsecsElapsed() / 1e6;
        pdfCpu << usage().self - before.self;
        pdfSize = QFileInfo(dir.filePath("all.pdf")).size();
    }

    const double e = median(endToEnd), f = median(floor);
    std::printf("plots: %d parameters x %d chains x %d iterations, median of %d rounds\n", kParameters, kChains,
                kIterations, kRounds);
    std::printf("generation end to end : %8.0f ms (%.1f ms per plot)\n", e, e / kParameters);
    std::printf("gnuplot runs alone    : %8.0f ms (%.1f ms per plot)\n", f, f / kParameters);
    // The share is relative to the bare runs: 1100 ms against 1000 ms is 100 ms or 10 %.
    std::printf("generator overhead    : %8.0f ms (%.1f %%) wall\n", e - f, 100.0 * (e - f) / f);
    std::printf("CPU, gnuplot processes: %8.0f ms with the generator, %.0f ms alone\n", median(gnuplotCpuE2e),
                median(gnuplotCpuFloor));
    std::printf("CPU, the generator    : %8.0f ms (labels, line count, scripts, process handling)\n",
                median(ownCpu));
    std::printf("machine load average at the end: %s", qPrintable(loadAverage()));
    std::printf("all plots into one PDF: %8.0f ms (%.1f ms per page, %lld bytes), CPU %.0f ms\n", median(pdf),
                median(pdf) / kParameters, pdfSize, median(pdfCpu));
    return 0;
}
