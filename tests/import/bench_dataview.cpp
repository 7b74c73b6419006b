// Opens the data view on a large file and records the longest gap between turns of the
// event loop until the summary is shown: bench_dataview FILE
#include "vdataview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dataview FILE\n");
        return 2;
    }
    DataDescription d;
    d.dataPath = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer total, tick;
    qint64 worst = 0, turns = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst = std::max(worst, tick.elapsed());
        tick.restart();
        ++turns;
    });
    VDataView view(d);
    QObject::connect(&view, &VDataView::did_load, [&](bool ok) {
        std::printf("%s after %.2f s; longest event-loop gap %lld ms over %lld turns\n", ok ? "loaded" : "failed",
                    total.elapsed() / 1000.0, static_cast<long long>(worst), static_cast<long long>(turns));
        app.quit();
    });
    total.start();
    tick.start();
    beat.start();
    view.show();
    return app.exec();
}
