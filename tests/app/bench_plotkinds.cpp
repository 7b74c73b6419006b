// The plot pane's speed against the real engine and gnuplot, on an optimised build:
//   cmake --build <build> --target run_bench_plotkinds
// (or the program itself with a number of live iterations, and "live" for part 1 only)
// 1. A run followed live: redraws of the trace plot while the engine runs, and the largest
//    gap between two turns of the event loop meanwhile.
// 2. A run of about 50 parameters x 4 chains x 10,000 iterations: engine exit to summary
//    table filled and to the first trace plot shown; a parameter chosen while the trace plots
//    are drawn, seen in all four kinds; stepping; Save All Plots of each kind into one PDF.
// 3. The pooled density of one parameter: computed here, or by gnuplot's kdensity.
#include "csettings.h"
#include "enginerun.h"
#include "graphingengine.h"
#include "kindplots.h"
#include "liveplot.h"
#include "plotdata.h"
#include "summarytable.h"
#include "svgrender.h"
#include "plotpane.h"
#include "ui_plotpane.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/resource.h>
#include <time.h>

namespace {

double cpuMs()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// CPU time of the calling thread: what the GUI thread itself spent, whatever the load.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Records the largest gap between two turns of the event loop while it runs.
struct GapMeter
{
    QElapsedTimer clock;
    QTimer tick;
    qint64 last = 0;
    qint64 worst = 0;
    bool counting = false;
    GapMeter()
    {
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            if (counting)
                worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        tick.start();
    }
};

// The events that kept the event loop longest, by receiver and type: what a gap is made of.
class TimingApplication final : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (_depth++ > 0 || !_recording) {
            const bool done = QApplication::notify(receiver, event);
            --_depth;
            return done;
        }
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        QString what = QStringLiteral("event %1 to").arg(int(event->type()));
        for (QObject* o = receiver; o; o = o->parent())
            what += QLatin1Char(' ') + QString::fromLatin1(o->metaObject()->className());
        const bool done = QApplication::notify(receiver, event);
        --_depth;
        const qint64 ms = t.elapsed();
        if (ms >= 15)
            _slow.append({ms, QStringLiteral("(CPU %1 ms) ").arg(threadCpuMs() - cpu, 0, 'f', 0) + what});
        return done;
    }
    void record(bool on) { _recording = on; }
    // The slowest events seen while recording, longest first.
    void report(int n)
    {
        std::sort(_slow.begin(), _slow.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (int i = 0; i < std::min(n, int(_slow.size())); ++i)
            std::printf("  slow event: %4lld ms  %s\n", qlonglong(_slow.at(i).first), qPrintable(_slow.at(i).second));
        _slow.clear();
    }

private:
    int _depth = 0;
    bool _recording = false;
    QList<QPair<qint64, QString>> _slow;
};

// Waits as a user does: the event loop sleeps between events (a timer wakes it to look
// again), so that the waiting takes no processor from the studio's work or gnuplot.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer look;
    look.start(2);
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    TimingApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fprintf(stderr, "Run through the run_bench_plotkinds target (own settings store).\n");
        return 2;
    }
    Controllers::SettingsController.commandLineToolName(QStringLiteral(ZARVO_ENGINE));
    emit Controllers::SettingsController.do_apply();
    const int liveIterations = argc > 1 ? QByteArray(argv[1]).toInt() : 300000;
    QTemporaryDir dir;

    // --- 1. live -------------------------------------------------------------------------
    {
        const QString examples = QStringLiteral(ZARVO_EXAMPLES_DIR "/Convergence diagnostics");
        QFile::copy(examples + "/diagnostics.dat", dir.filePath("diagnostics.dat"));
        QFile syntax(examples + "/diagnostics.imp");
        syntax.open(QIODevice::ReadOnly);
        QByteArray text = syntax.readAll();
        text.replace("ITERATIONS: 5000;", "ITERATIONS: " + QByteArray::number(liveIterations) + ";");
        writeFile(dir.filePath("live.imp"), text);

        Workspace doc;
        doc.resize(1200, 800);
        doc.show();
        if (!doc.on_open(dir.filePath("live.imp")))
            return 1;
        GapMeter gaps;
        int redraws = 0;
        qint64 firstRedraw = -1;
        QObject::connect(&doc, &Workspace::graphs_done, [&] {
            if (doc._plotPane->_live && doc._plotPane->ui->lblGraphTitle->text().endsWith(QString::fromUtf8(" \u00b7 live"))) {
                ++redraws;
                if (firstRedraw < 0) {
                    firstRedraw = gaps.clock.elapsed();
                    gaps.counting = true; // from the first live picture on
                    app.record(true);
                }
            }
        });
        QObject::connect(&doc._processHandler, &ProcessHandling::did_finish, [&] {
            gaps.counting = false;
            app.record(false);
        });
        QSignalSpy finished(&doc, &Workspace::process_finished);
        const qint64 started = gaps.clock.elapsed();
        doc.on_run();
        finished.wait(1200000);
        const qint64 ended = gaps.clock.elapsed();
        std::printf("live: convergence example, 4 chains x %d iterations, redraw every %d ms\n", liveIterations,
                    doc._plotPane->_liveRedrawMs);
        std::printf("live: run %lld ms, first live picture after %lld ms, %d redraws\n", qlonglong(ended - started),
                    qlonglong(firstRedraw - started), redraws);
        std::printf("live: largest event-loop gap while live plots were redrawn: %lld ms\n", qlonglong(gaps.worst));
        app.report(5);
    }
    // The live run's draws may still be read for its other plot kinds: done before the next
    // part is timed.
    QThreadPool::globalInstance()->waitForDone();

    // --- 2. about 50 parameters x 4 chains x 10,000 iterations -----------------------------
    if (!(argc > 2 && QByteArray(argv[2]) == "live")) {
        // y on 23 predictors: 24 coefficients, 23 standardized, the residual variance and R2.
        constexpr int predictors = 23;
        QRandomGenerator rng(5);
        QByteArray data;
        for (int i = 0; i < 500; ++i) {
            double y = 0.0;
            QByteArray row;
            for (int p = 0; p < predictors; ++p) {
                const double x = rng.generateDouble() * 2 - 1;
                y += 0.1 * (p + 1) * x;
                row += ' ' + QByteArray::number(x, 'f', 5);
            }
            y += rng.generateDouble() - 0.5;
            data += QByteArray::number(y, 'f', 5) + row + '\n';
        }
        writeFile(dir.filePath("wide.dat"), data);
        QByteArray names = "y", model = "y ~";
        for (int p = 1; p <= predictors; ++p) {
            names += " x" + QByteArray::number(p);
            model += " x" + QByteArray::number(p);
        }
        writeFile(dir.filePath("wide.imp"), "DATA: wide.dat;\nVARIABLES: " + names + ";\nMODEL: " + model
                                                + ";\nSEED: 3;\nCHAINS: 4;\nBURN: 1000;\nITERATIONS: 9000;\n"
                                                  "PLOT: traceplot;\n");
        Workspace doc;
        doc.resize(1200, 800);
        doc.show();
        if (!doc.on_open(dir.filePath("wide.imp")))
            return 1;
        QElapsedTimer clock;
        clock.start();
        qint64 exitAt = -1, summaryAt = -1;
        QObject::connect(&doc._processHandler, &ProcessHandling::did_finish, [&] { exitAt = clock.elapsed(); });
        QObject::connect(&doc, &Workspace::process_finished, [&] {
            if (!doc._plotPane->_summary->isEmpty())
                summaryAt = clock.elapsed();
        });
        QSignalSpy finished(&doc, &Workspace::process_finished);
        doc.on_run();
        finished.wait(600000);
        const int parameters = int(GraphingEngine::readTitles(doc._run->folderPath()).size());
        std::printf("\nwide run: %d parameters x 4 chains x 10,000 iterations (burn-in included)\n", parameters);
        std::printf("engine exit to summary table filled: %lld ms (%d rows)\n", qlonglong(summaryAt - exitAt),
                    int(doc._plotPane->_summary->shownRows().size()));
        const auto label = [&] { return doc._plotPane->ui->lblGraphTitle->text(); };
        waitFor([&] { return label().startsWith("Plot : 1 of") && !doc._plotPane->_spinner; }, 600000);
        std::printf("engine exit to the first trace plot shown: %lld ms\n", qlonglong(clock.elapsed() - exitAt));

        // A parameter chosen while the trace plots are still drawn, then seen in every kind.
        QComboBox* box = doc.findChild<QComboBox*>("cb_plotKind");
        const int chosen = parameters * 3 / 4;
        const QString of = QString(" : %1 of %2").arg(chosen).arg(parameters);
        QElapsedTimer t;
        t.start();
        double cpu = cpuMs();
        doc._plotPane->showParameter(chosen);
        waitFor([&] { return label().startsWith("Plot" + of) && !doc._plotPane->_spinner; }, 600000);
        std::printf("parameter %d chosen, its trace plot shown while the others are drawn: %lld ms\n", chosen,
                    qlonglong(t.elapsed()));
        for (int kind = 1; kind < PlotKinds::kParameterKinds; ++kind) {
            const QString name = PlotKinds::name(PlotKind(kind));
            const qint64 before = t.elapsed();
            box->setCurrentIndex(kind);
            waitFor([&] { return label().startsWith(name + of) && !doc._plotPane->_spinner; }, 600000);
            std::printf("  then %-15s %5lld ms\n", qPrintable(name),
                        qlonglong(t.elapsed() - before));
        }
        std::printf("parameter %d shown in all four kinds, from choosing it: %lld ms (studio CPU %.0f ms)\n", chosen,
                    qlonglong(t.elapsed()), cpuMs() - cpu);
        const auto kindsDrawn = [&] {
            for (int kind = 1; kind < PlotKinds::kParameterKinds; ++kind)
                if (!doc._run->kindPlots(PlotKind(kind)))
                    return false;
            return true;
        };
        waitFor(kindsDrawn, 600000);
        std::printf("engine exit to the other kinds drawn for all parameters: %lld ms\n",
                    qlonglong(clock.elapsed() - exitAt));

        // Another parameter chosen once the other kinds are there, the trace plots still drawn.
        box->setCurrentIndex(0);
        if (doc._run->drawingTrace()) {
            const int second = parameters - 2;
            const QString secondOf = QString(" : %1 of %2").arg(second).arg(parameters);
            t.start();
            doc._plotPane->showParameter(second);
            for (int kind = 0; kind < PlotKinds::kParameterKinds; ++kind) {
                box->setCurrentIndex(kind);
                const QString name = kind == 0 ? QString("Plot") : PlotKinds::name(PlotKind(kind));
                waitFor([&] { return label().startsWith(name + secondOf) && !doc._plotPane->_spinner; }, 600000);
            }
            std::printf("parameter %d chosen later, shown in all four kinds: %lld ms (%d of %d trace plots drawn "
                        "then)\n",
                        second, qlonglong(t.elapsed()), doc._run->drawingTrace() ? doc._run->generator()->drawnCount() : -1,
                        parameters);
            box->setCurrentIndex(0);
        }
        waitFor([&] { return !doc._run->generating() && label().startsWith("Plot : ") && !label().contains("drawn"); },
                600000);
        std::printf("engine exit to all trace plots drawn: %lld ms\n", qlonglong(clock.elapsed() - exitAt));
        doc._plotPane->showParameter(1);

        // Stepping through the trace plots in a large window, where a plot is drawn at more
        // than its own size: each step's picture painted at once.
        {
            doc.resize(2400, 1400);
            waitFor([] { return false; }, 300);
            QList<double> steps, stepCpu;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer s;
                s.start();
                const double c = threadCpuMs();
                doc.on_tb_right_clicked();
                doc._plotPane->ui->graphicsView->viewport()->repaint();
                steps << double(s.nsecsElapsed()) / 1e6;
                stepCpu << threadCpuMs() - c;
            }
            std::sort(steps.begin(), steps.end());
            std::sort(stepCpu.begin(), stepCpu.end());
            std::printf("trace plot stepped and painted at %.2f times its size: median %.0f ms (CPU %.0f ms), "
                        "slowest %.0f ms\n",
                        doc._plotPane->ui->graphicsView->transform().m11(), steps.at(steps.size() / 2),
                        stepCpu.at(stepCpu.size() / 2), steps.last());
            doc.resize(1200, 800);
        }

        // The draws read once for the other kinds.
        t.start();
        cpu = cpuMs();
        PlotData probe;
        probe.read(QDir(doc._run->folderPath()).filePath("burn"));
        std::printf("iteration files read into the studio: %lld ms (CPU %.0f ms)\n", qlonglong(t.elapsed()),
                    cpuMs() - cpu);

        for (int kind = 0; kind < PlotKinds::kParameterKinds; ++kind) {
            const std::shared_ptr<SvgRender> set = doc._run->kindPlots(PlotKind(kind));
            if (!set)
                continue;
            t.start();
            cpu = cpuMs();
            set->saveAllPdf(dir.filePath(QString("all%1.pdf").arg(kind)));
            std::printf("Save All %-15s %d pages: %5lld ms (%.1f ms a page), CPU %.0f ms, %lld bytes\n",
                        qPrintable(PlotKinds::name(PlotKind(kind))), set->count(), qlonglong(t.elapsed()),
                        double(t.elapsed()) / set->count(), cpuMs() - cpu,
                        qlonglong(QFileInfo(dir.filePath(QString("all%1.pdf").arg(kind))).size()));
        }
        // A row chosen in the table when every kind is drawn.
        box->setCurrentIndex(0);
        t.start();
        for (int kind = 0; kind < PlotKinds::kParameterKinds; ++kind) {
            box->setCurrentIndex(kind);
            doc._plotPane->showParameter(parameters / 2);
        }
        std::printf("one parameter shown in all four kinds (already drawn): %lld ms\n", qlonglong(t.elapsed()));

        // --- 3. pooled density of one parameter ---------------------------------------------
        std::vector<std::vector<double>> chains;
        std::vector<double> pooled;
        for (int c = 0; c < 4; ++c) {
            chains.push_back(probe.values(c, 1, 1000, probe.iterations()));
            pooled.insert(pooled.end(), chains.back().begin(), chains.back().end());
        }
        constexpr int rounds = 20;
        t.start();
        for (int r = 0; r < rounds; ++r)
            PlotData::density({pooled});
        const double studio = double(t.nsecsElapsed()) / 1e6 / rounds;
        QByteArray values;
        for (double v : pooled)
            values += QByteArray::number(v, 'g', 10) + '\n';
        writeFile(dir.filePath("pooled.dat"), values);
        const PlotData::Density d = PlotData::density({pooled});
        QByteArray curve;
        for (std::size_t j = 0; j < d.x.size(); ++j)
            curve += QByteArray::number(d.x[j], 'g', 9) + ' ' + QByteArray::number(d.pooled[j], 'g', 9) + '\n';
        writeFile(dir.filePath("curve.dat"), curve);
        const QString head = "set terminal svg size 900,400; set output '/dev/null'; set samples 512; ";
        auto gnuplot = [&](const QString& script) {
            QElapsedTimer g;
            g.start();
            QProcess p;
            p.start(GraphingEngine::program(), {"-e", script});
            p.waitForFinished(-1);
            return double(g.nsecsElapsed()) / 1e6;
        };
        double kd = 0, drawn = 0;
        for (int r = 0; r < 5; ++r) {
            kd += gnuplot(head + "plot '" + dir.filePath("pooled.dat") + "' using 1:(1.0/" +
                          QString::number(pooled.size()) + ") smooth kdensity") / 5;
            drawn += gnuplot(head + "plot '" + dir.filePath("curve.dat") + "' using 1:2 with lines") / 5;
        }
        std::printf("\npooled density of %zu draws: studio %.2f ms; gnuplot kdensity run %.1f ms against %.1f ms "
                    "for the same picture from the studio's curve (gnuplot's own KDE: %.1f ms)\n",
                    pooled.size(), studio, kd, drawn, kd - drawn);
    }
    return 0;
}
