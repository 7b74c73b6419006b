// A long engine output in a document's output pane: for 200,000, 600,000 and 2,000,000
// lines of the stand-in engine, the largest gap between two turns of the event loop while
// the output streams and after the engine's end, the whole run's time and the process's
// peak memory. Each size runs in a process of its own, so that each peak is its own.
// Registered in CTest with the label "benchmark" (not run by test.sh); on an optimised build:
//   ctest --test-dir <build> -L benchmark -R bench_output -V
// or the executable with one line count: bench_output 600000
#include "csettings.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int runOne(int lines, int limitSeconds)
{
    QTemporaryDir dir;
    const QString syntax = dir.filePath(QStringLiteral("long.imp"));
    QFile f(syntax);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(QByteArray("#%stdout-lines ") + QByteArray::number(lines) + "\n#%no-output-file\n");
    f.close();

    Workspace doc;
    doc.ui->actionAuto_plot->setChecked(false);
    doc.resize(1200, 800);
    doc.show();
    if (!doc.on_open(syntax))
        return 1;

    // A zero-interval timer fires once per turn of the event loop.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last);
        last = now;
    });
    qint64 streamingWorst = -1;
    qint64 exitAt = -1;
    QObject::connect(&doc._processHandler, &ProcessHandling::did_finish, [&] {
        exitAt = clock.elapsed();
        streamingWorst = worst;
        worst = 0;
    });
    QSignalSpy finished(&doc, &Workspace::process_finished);
    clock.start();
    tick.start();
    doc.on_run();
    const bool done = finished.count() > 0 || finished.wait(limitSeconds * 1000);
    // The turn after the last one: what the end left to do is done too.
    QCoreApplication::processEvents();
    const qint64 total = clock.elapsed();
    tick.stop();
    const qint64 afterWorst = qMax(worst, clock.elapsed() - last);

    std::printf("%9d lines: %s largest gap streaming %6lld ms, after the engine's end %6lld ms; "
                "whole run %7lld ms (engine's end to results shown %6lld ms); peak RSS %7lld MiB; "
                "pane %d lines\n",
                lines, done ? "" : "(NOT FINISHED in the time limit)", qlonglong(streamingWorst), qlonglong(afterWorst),
                qlonglong(total), qlonglong(exitAt >= 0 ? total - exitAt : -1), qlonglong(peakRssKiB() / 1024),
                doc.ui->te_Out->document()->blockCount());
    std::fflush(stdout);
    return done ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString engine = QCoreApplication::applicationDirPath() + QStringLiteral("/../../../zarvo");
    Controllers::SettingsController.commandLineToolName(engine);
    emit Controllers::SettingsController.do_apply();
    // Seconds a size may take before it is given up (a frozen window takes many minutes).
    const int limitSeconds = qEnvironmentVariableIntValue("BENCH_OUTPUT_LIMIT_S") > 0
                                 ? qEnvironmentVariableIntValue("BENCH_OUTPUT_LIMIT_S")
                                 : 1200;
    if (argc > 1)
        return runOne(QByteArray(argv[1]).toInt(), limitSeconds);

    int failures = 0;
    for (const int lines : {200000, 600000, 2000000}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(lines)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
