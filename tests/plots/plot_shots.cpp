// Screenshots of a plot window on real plots, for looking at by eye:
//   cmake --build <build> --target run_plot_shots   (writes into /work/shots or $ZARVO_SHOTS)
#include "graphingengine.h"
#include "graphviewer.h"
#include "plotfixtures.h"
#include "plotsettings.h"
#include "saveallwait.h"
#include "svgrender.h"

#include <QApplication>
#include <QEventLoop>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Writes PNG pictures of the plot windows as they look on freshly drawn plots. The program fills a
// temporary folder with labels and chains, lets the engine draw three trace plots there and waits
// for its end, then opens the viewers, the settings sheet and the save-all notice one after
// another. Events run for a moment between showing a window and grabbing it, so that it can be
// laid out and painted first.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Unset and empty count alike here. The check comes before the first settings object and the
    // first file, so a refused run leaves nothing behind.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fprintf(stderr, "Run through the run_plot_shots target (own settings store).\n");
        return 2;
    }
    const QString shots = qEnvironmentVariable("ZARVO_SHOTS", "/work/shots");
    QDir().mkpath(shots);

    QTemporaryDir dir;
    PlotFixtures::writeLabels(dir.path(), {{"anxiety", "Level-2", "Cov(#1,#2)"},
                                           {"math_score", "Beta", "ses"},
                                           {"y", "Standard Deviation", "L2 (i), x_1"}});
    PlotFixtures::writeChains(dir.path(), 3, 3, 2000);
    PlotSettings settings;
    GraphingEngine engine(nullptr, dir.path());
    QEventLoop loop;
    // did_finish is what ends loop.exec() below, so the first viewer opens only once the drawing
    // has ended.
    QObject::connect(&engine, &GraphingEngine::did_finish, &loop, &QEventLoop::quit);
    engine.runTraceplots("burn", 3, &settings);
    loop.exec();

    for (int position : {0, 1, 2}) {
        // Positions count from 0 and file names from 1: position 0 is saved as
        // plots-graphviewer-1.png.
        GraphViewer viewer(nullptr, dir.path(), position);
        viewer.show();
        settle(300);
        const QString name = shots + "/plots-graphviewer-" + QString::number(position + 1) + ".png";
        viewer.grab().save(name);
        std::printf("%s (%dx%d)\n", qPrintable(name), viewer.width(), viewer.height());
    }
    {
        // A small window: how the plot looks when it does not fit.
        GraphViewer viewer(nullptr, dir.path(), 0);
        viewer.resize(521, 300);
        viewer.show();
        settle(300);
        viewer.grab().save(shots + "/plots-graphviewer-small.png");
    }
    settings.show();
    settle(200);
    settings.grab().save(shots + "/plots-settings.png");
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    SaveAllWait wait(&parent);
    wait.start();
    wait.update("3 of 12");
    settle(300);
    wait.grab().save(shots + "/plots-saveallwait.png");
    wait.stop();
    return 0;
}
