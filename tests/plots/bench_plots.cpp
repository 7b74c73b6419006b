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

namespace {

constexpr int kParameters = 50;
constexpr int kChains = 4;
constexpr int kIterations = 10000;
constexpr int kRounds = 3;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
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

    QList<double> endToEnd, floor, pdf;
    QStringList scripts;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& f : QDir(dir.path()).entryList({"*.svg"}))
            QFile::remove(dir.filePath(f));
        QElapsedTimer t;
        t.start();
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
        endToEnd << t.nsecsElapsed() / 1e6;
        if (code != 0)
            std::fprintf(stderr, "gnuplot exit code %d\n", code);
        scripts = engine.scripts();
    }

    QTemporaryDir floorDir;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < scripts.size(); ++k) {
            QProcess p;
            p.setStandardOutputFile(floorDir.filePath("plot" + QString::number(k + 1) + ".svg"));
            p.start(GraphingEngine::program(), {"-e", scripts.at(k)});
            p.waitForFinished(-1);
        }
        floor << t.nsecsElapsed() / 1e6;
    }

    qint64 pdfSize = 0;
    for (int round = 0; round < kRounds; ++round) {
        SvgRender set(nullptr, dir.path(), false);
        QElapsedTimer t;
        t.start();
        set.saveAllPdf(dir.filePath("all.pdf"));
        pdf << t.nsecsElapsed() / 1e6;
        pdfSize = QFileInfo(dir.filePath("all.pdf")).size();
    }

    const double e = median(endToEnd), f = median(floor);
    std::printf("plots: %d parameters x %d chains x %d iterations, median of %d rounds\n", kParameters, kChains,
                kIterations, kRounds);
    std::printf("generation end to end : %8.0f ms (%.1f ms per plot)\n", e, e / kParameters);
    std::printf("gnuplot runs alone    : %8.0f ms (%.1f ms per plot)\n", f, f / kParameters);
    std::printf("generator overhead    : %8.0f ms (%.1f %%)\n", e - f, 100.0 * (e - f) / f);
    std::printf("all plots into one PDF: %8.0f ms (%.1f ms per page, %lld bytes)\n", median(pdf),
                median(pdf) / kParameters, pdfSize);
    return 0;
}
