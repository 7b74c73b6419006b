// Times the studio's CSV reading (load, layout guess, parse) of one file, or writes a test
// file of numbers with some missing cells:
//   bench_csvread --write FILE ROWS COLUMNS
//   bench_csvread FILE [THREADS]
#include "csvreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <random>

// The argument count picks the mode: only --write followed by exactly FILE, ROWS and COLUMNS
// generates a file; otherwise the first argument is the file to read. Exit code 2 means no
// arguments were given, 1 that opening, loading or parsing failed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--write")) {
        QFile f(args[2]);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const int rows = args[3].toInt(), cols = args[4].toInt();
        // The fixed seed makes repeated calls with the same size write the same data, so timings
        // stay comparable.
        std::mt19937_64 rng(42);
        std::normal_distribution<double> normal(0, 1);
        std::uniform_int_distribution<int> item(1, 5);
        QByteArray line;
        for (int c = 0; c < cols; ++c)
            line += (c ? ",x" : "x") + QByteArray::number(c + 1);
        f.write(line + '\n');
        for (int r = 0; r < rows; ++r) {
            line.clear();
            for (int c = 0; c < cols; ++c) {
                if (c)
                    line += ',';
                // About one cell in 50 is missing. Of the rest, every fifth column (x5, x10, ...)
                // holds integers from 1 to 5, the others normal draws with four decimals.
                if (rng() % 50 == 0)
                    line += "NA";
                else if (c % 5 == 4)
                    line += QByteArray::number(item(rng));
                else
                    line += QByteArray::number(normal(rng), 'f', 4);
            }
            line += '\n';
            f.write(line);
        }
        return 0;
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_csvread --write FILE ROWS COLUMNS | bench_csvread FILE [THREADS]\n");
        return 2;
    }
    const int threads = args.size() > 2 ? args[2].toInt() : 0;
    // Each run starts with an empty buffer and table. The first may include disk reads that the
    // system's file cache spares the later ones.
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes;
        QString error;
        if (!Csv::load(args[1], bytes, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const CsvOptions o = Csv::detect(bytes.constData(), bytes.size());
        ImportTable table;
        if (!Csv::parse(bytes.constData(), bytes.size(), o, table, error, threads)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // The elapsed time is taken here, before bytes and table are destroyed, so freeing them is
        // not counted.
        std::printf("studio (threads %s): %.3f s, %lld rows x %zu columns\n",
                    threads ? qPrintable(QString::number(threads)) : "auto", timer.nsecsElapsed() / 1e9,
                    static_cast<long long>(table.rows), table.columns.size());
    }
    return 0;
}
