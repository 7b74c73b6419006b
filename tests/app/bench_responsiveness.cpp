// How the studio's event loop fares while the engine streams a large output into a
// document's output pane. Run by hand on an optimised build:
//   cmake --build <dir> --target bench_responsiveness && <dir>/.../bench_responsiveness
// Prints the largest gap between two turns of the event loop during the run, the time
// from the engine's exit to the pane showing the output file, and the lines received.
#include "csettings.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Controllers::SettingsController.commandLineToolName(QStringLiteral(ZARVO_STANDIN));
    emit Controllers::SettingsController.do_apply();
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;

    QTemporaryDir dir;
    const QString syntax = dir.filePath(QStringLiteral("big.imp"));
    QFile f(syntax);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("#%stdout-lines ") + QByteArray::number(lines) + "\n#%default-run\n");
    f.close();

    Workspace doc;
    doc.ui->actionAuto_plot->setChecked(false);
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

    // The engine's end is handled in one go (the output file replaces the pane); the gap
    // that contains it is measured apart from the gaps while the output streams.
    qint64 streamingWorst = 0;
    qint64 lastTickBeforeExit = 0;
    bool exited = false;
    QObject::connect(&doc._processHandler, &ProcessHandling::did_finish, [&] {
        exited = true;
        lastTickBeforeExit = last;
        streamingWorst = worst;
    });
    QSignalSpy finished(&doc, &Workspace::process_finished);
    clock.start();
    tick.start();
    doc.on_run();
    finished.wait(600000);
    const qint64 shownAt = clock.elapsed();
    tick.stop();

    std::printf("lines streamed: %d\n", lines);
    std::printf("iteration history: %lld lines\n", qlonglong(doc._iterationHistory.count(QLatin1Char('\n'))));
    std::printf("whole run: %lld ms\n", qlonglong(shownAt));
    std::printf("largest event-loop gap while streaming: %lld ms\n", qlonglong(streamingWorst));
    std::printf("engine exit to output file shown (at most): %lld ms\n",
                qlonglong(exited ? shownAt - lastTickBeforeExit : -1));
    return 0;
}
