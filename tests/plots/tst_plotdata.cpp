#include "kindplots.h"
#include "plotdata.h"
#include "plotfixtures.h"
#include "svgthin.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numeric>

namespace {

// Ten numbers whose bandwidth and autocorrelations R gives as
//   bw.nrd0(x); acf(x, lag.max = 3, plot = FALSE)
const std::vector<double> kTen{2.1, 3.5, 0.2, 7.7, 4.4, 4.1, 5.0, 1.9, 3.3, 6.2};

std::vector<double> normals(int n, double mean, double sd, quint32 seed)
{
    QRandomGenerator rng(seed);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) {
        const double u1 = 1.0 - rng.generateDouble(), u2 = rng.generateDouble();
        v = mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }
    return x;
}

// The columns of a plot's data file (comment lines left out).
QList<std::vector<double>> columns(const QByteArray& text)
{
    QList<std::vector<double>> cols;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        while (cols.size() < fields.size())
            cols << std::vector<double>();
        for (int i = 0; i < fields.size(); ++i)
            cols[i].push_back(fields.at(i) == "NaN" ? std::nan("") : fields.at(i).toDouble());
    }
    return cols;
}

} // namespace

// The numbers behind the density, autocorrelation and running-mean plots.
class TestPlotData : public QObject
{
    Q_OBJECT

private slots:
    void bandwidthAndAutocorrelationAgreeWithR()
    {
        QVERIFY(std::fabs(PlotData::bandwidth(kTen) - 1.038254436252855) < 1e-12);
        const std::vector<double> r = PlotData::autocorrelation(kTen, 3);
        QCOMPARE(int(r.size()), 4);
        const double expected[] = {1.0, -0.2835006096989025, -0.0251664947003096, -0.0437294812869336};
        for (int k = 0; k < 4; ++k)
            QVERIFY2(std::fabs(r[std::size_t(k)] - expected[k]) < 1e-12, qPrintable(QString::number(k)));
        // Lags beyond the series are left out; a constant series has none to draw.
        QCOMPARE(int(PlotData::autocorrelation(kTen, 50).size()), 10);
        const std::vector<double> flat = PlotData::autocorrelation(std::vector<double>(20, 3.0), 5);
        QVERIFY(std::isnan(flat[1]));
    }

    void autocorrelationOfAnAutoregressiveChain()
    {
        // x_t = 0.8 x_{t-1} + e_t: the autocorrelation at lag k is 0.8^k.
        const std::vector<double> e = normals(200000, 0.0, 1.0, 11);
        std::vector<double> x(e.size());
        for (std::size_t t = 1; t < x.size(); ++t)
            x[t] = 0.8 * x[t - 1] + e[t];
        const std::vector<double> r = PlotData::autocorrelation(x, PlotKinds::kMaxLag);
        QCOMPARE(int(r.size()), PlotKinds::kMaxLag + 1);
        for (int k = 0; k <= 10; ++k)
            QVERIFY2(std::fabs(r[std::size_t(k)] - std::pow(0.8, k)) < 0.02, qPrintable(QString::number(k)));
    }

    void densityIsTheKernelSumWithAreaOne()
    {
        const PlotData::Density d = PlotData::density({kTen});
        QCOMPARE(int(d.x.size()), 512);
        QCOMPARE(int(d.perSeries.size()), 1);
        const double h = PlotData::bandwidth(kTen);
        // At every grid point within 1% of the exact sum of kernels (the grid is binned).
        double largest = 0.0;
        for (std::size_t j = 0; j < d.x.size(); j += 17) {
            double exact = 0.0;
            for (double v : kTen)
                exact += std::exp(-0.5 * std::pow((d.x[j] - v) / h, 2)) / (std::sqrt(2 * M_PI) * h);
            exact /= double(kTen.size());
            largest = std::max(largest, std::fabs(d.pooled[j] - exact));
        }
        QVERIFY2(largest < 0.01 * 0.18, qPrintable(QString::number(largest)));
        QVERIFY(std::fabs(PlotData::area(d.x, d.pooled) - 1.0) < 1e-3);
    }

    void densityFileOfThreeChains()
    {
        // The data gnuplot draws: each chain's curve and the pooled one hold an area of 1
        // and peak near the chains' mean; the burn-in at the top is left out.
        QTemporaryDir dir;
        const std::vector<std::vector<double>> chains{normals(3000, 2.0, 0.5, 1), normals(3000, 2.0, 0.5, 2),
                                                       normals(3000, 2.0, 0.5, 3)};
        for (int c = 0; c < 3; ++c) {
            QByteArray text;
            for (int i = 0; i < 3000; ++i) {
                // 500 iterations of burn-in far away from the posterior.
                const double v = i < 500 ? 40.0 + i : chains[std::size_t(c)][std::size_t(i)];
                text += QByteArray::number(i + 1) + ',' + QByteArray::number(v, 'g', 17) + '\n';
            }
            QVERIFY(PlotFixtures::writeText(dir.filePath(QString("burn%1.csv").arg(c + 1)), text));
        }
        PlotData data;
        QVERIFY(data.read(dir.filePath("burn")));
        QCOMPARE(data.chains(), 3);
        QCOMPARE(data.iterations(), 3000);
        PlotRange range;
        range.burnIn = 500;
        const QList<std::vector<double>> cols = columns(KindPlots::dataText(PlotKind::Density, data, 0, range));
        QCOMPARE(cols.size(), 5); // estimate, three chains, pooled
        for (int c = 1; c < 5; ++c) {
            const double a = PlotData::area(cols[0], cols[c]);
            QVERIFY2(std::fabs(a - 1.0) < 0.01, qPrintable(QString("column %1: area %2").arg(c).arg(a)));
            const auto peak = std::max_element(cols[c].begin(), cols[c].end()) - cols[c].begin();
            QVERIFY2(std::fabs(cols[0][std::size_t(peak)] - 2.0) < 0.2, qPrintable(QString::number(c)));
        }
        QVERIFY(cols[0].back() < 10.0); // no burn-in draw reached the grid
    }

    void autocorrelationAndRunningMeanFiles()
    {
        QTemporaryDir dir;
        QVERIFY(PlotFixtures::writeChains(dir.path(), 2, 2, 10000));
        PlotData data;
        QVERIFY(data.read(dir.filePath("burn")));
        PlotRange range;
        range.burnIn = 1000;
        const QList<std::vector<double>> acf = columns(KindPlots::dataText(PlotKind::Autocorrelation, data, 1, range));
        QCOMPARE(acf.size(), 3);
        QCOMPARE(int(acf[0].size()), PlotKinds::kMaxLag + 1);
        QCOMPARE(acf[1][0], 1.0);
        const std::vector<double> expected = PlotData::autocorrelation(data.values(1, 1, 1000, 10000), 50);
        QVERIFY(std::fabs(acf[2][7] - expected[7]) < 1e-8);

        const QList<std::vector<double>> mean = columns(KindPlots::dataText(PlotKind::RunningMean, data, 0, range));
        QCOMPARE(mean.size(), 3);
        QVERIFY(int(mean[0].size()) <= PlotKinds::kRunningMeanPoints + 1);
        QCOMPARE(mean[0].front(), 1001.0);
        QCOMPARE(mean[0].back(), 10000.0);
        // The curve ends on the chain's mean after burn-in.
        const std::vector<double> after = data.values(0, 0, 1000, 10000);
        const double m = std::accumulate(after.begin(), after.end(), 0.0) / double(after.size());
        QVERIFY(std::fabs(mean[1].back() - m) < 1e-6);
    }

    void rowsOfThePlotSettings_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("burnIn");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("all, no burn-in") << 1 << -1 << 0 << 0 << 1000;
        QTest::newRow("after burn-in") << 1 << -1 << 200 << 200 << 1000;
        QTest::newRow("the user's start wins") << 101 << -1 << 200 << 100 << 1000;
        QTest::newRow("the user's stop") << 1 << 500 << 200 << 200 << 500;
        QTest::newRow("stop beyond the files") << 1 << 5000 << 0 << 0 << 1000;
        QTest::newRow("burn-in is everything: all") << 1 << -1 << 1000 << 0 << 1000;
        QTest::newRow("stop before burn-in ends: all") << 1 << 100 << 200 << 0 << 100;
    }
    void rowsOfThePlotSettings()
    {
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(int, burnIn);
        QFETCH(int, first);
        QFETCH(int, last);
        PlotRange range;
        range.start = start;
        range.stop = stop;
        range.burnIn = burnIn;
        QCOMPARE(range.rows(1000), std::make_pair(first, last));
    }

    // A PDF page gets the long lines thinned to columns: every column keeps its lowest
    // and highest point and the line its ends; short lines and other shapes stay as written.
    void longLinesAreThinnedToColumns()
    {
        QRandomGenerator rng(4);
        QByteArray walk = "M10.00,100.00 ";
        std::vector<QPointF> points{{10.0, 100.0}};
        double y = 100.0;
        for (int i = 1; i < 20000; ++i) {
            y += rng.generateDouble() - 0.5;
            points.emplace_back(10.0 + i * 0.035, std::round(y * 100) / 100);
            walk += "L" + QByteArray::number(points.back().x(), 'f', 2) + ',' + QByteArray::number(points.back().y(), 'f', 2)
                    + (i % 8 ? " " : "\n\t\t");
        }
        const QByteArray shortLine = "<path d='M1.00,2.00 L3.00,4.00 '/>";
        const QByteArray curve = "<path d='M1,2 C3,4 5,6 7,8 " + QByteArray(40000, ' ') + "'/>";
        const QByteArray svg = "<svg>" + shortLine + "<path stroke='red'  d='M840.65,81.01 L883.21,81.01 " + walk
                               + " '/>" + curve + "</svg>";
        const QByteArray thinned = SvgThin::thin(svg, 1.0);
        QVERIFY(thinned.contains(shortLine));
        QVERIFY(thinned.contains(curve));
        QVERIFY(thinned.contains("M840.65,81.01 L883.21,81.01 M10.00,100.00 "));
        QVERIFY(thinned.size() < svg.size() / 2);

        const std::vector<QPointF> kept = SvgThin::columns(points, 1.0);
        const int columns = int(std::floor(points.back().x()) - std::floor(points.front().x())) + 1;
        QVERIFY(int(kept.size()) <= 4 * columns);
        QCOMPARE(kept.front(), points.front());
        QCOMPARE(kept.back(), points.back());
        // Each column's lowest and highest point survive.
        auto extremes = [](const std::vector<QPointF>& line) {
            QMap<int, std::pair<double, double>> range;
            for (const QPointF& p : line) {
                const int c = int(std::floor(p.x()));
                if (!range.contains(c))
                    range[c] = {p.y(), p.y()};
                range[c] = {std::min(range[c].first, p.y()), std::max(range[c].second, p.y())};
            }
            return range;
        };
        const auto original = extremes(points), left = extremes(kept);
        QCOMPARE(left, original);
        // The points kept are in their order along the line.
        for (std::size_t k = 1; k < kept.size(); ++k)
            QVERIFY(kept[k].x() >= kept[k - 1].x());
    }

    // For the screen, long lines become their segments, every one of them, in order; short
    // lines and other shapes stay as written.
    void longLinesAreSeparatedIntoSegments()
    {
        QByteArray walk = "M10.00,100.00";
        std::vector<QPointF> points{{10.0, 100.0}};
        for (int i = 1; i < 500; ++i) {
            points.emplace_back(10.0 + i * 0.5, 100.0 + (i % 7) * 1.25 - (i % 3) * 2.5);
            walk += " L" + QByteArray::number(points.back().x(), 'f', 2) + ','
                    + QByteArray::number(points.back().y(), 'f', 2) + (i % 8 ? "" : "\n\t\t");
        }
        const QByteArray shortLine = "<path d='M1.00,2.00 L3.00,4.00 '/>";
        const QByteArray curve = "<path d='M1,2 C3,4 5,6 7,8 " + QByteArray(4000, ' ') + "'/>";
        const QByteArray svg = "<svg>" + shortLine + "<path stroke='red'  d='M840.65,81.01 L883.21,81.01 " + walk
                               + " '/>" + curve + "</svg>";
        const QByteArray apart = SvgThin::separate(svg);
        QVERIFY(apart.contains(shortLine));
        QVERIFY(apart.contains(curve));
        const qsizetype from = apart.indexOf("stroke='red'  d='") + 17;
        const QByteArray data = apart.mid(from, apart.indexOf('\'', from) - from);
        const QList<QByteArray> words = data.simplified().split(' ');
        // The legend's sample, then one move and one line per segment of the walk.
        QCOMPARE(words.size(), 2 + 2 * int(points.size() - 1));
        QCOMPARE(words.at(0), QByteArray("M840.65,81.01"));
        QCOMPARE(words.at(1), QByteArray("L883.21,81.01"));
        auto point = [](const QByteArray& word) {
            const QList<QByteArray> xy = word.mid(1).split(',');
            return QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
        };
        for (std::size_t k = 1; k < points.size(); ++k) {
            const QByteArray& move = words.at(2 + 2 * int(k - 1));
            const QByteArray& line = words.at(3 + 2 * int(k - 1));
            QCOMPARE(move.at(0), 'M');
            QCOMPARE(line.at(0), 'L');
            QVERIFY(QLineF(point(move), points[k - 1]).length() < 0.006);
            QVERIFY(QLineF(point(line), points[k]).length() < 0.006);
        }

        // A line longer than an SVG reader takes in one path goes on in paths of its own
        // kind, each within the reader's 32,767 points, none of its segments lost.
        QByteArray longWalk = "M0.00,0.00";
        constexpr int kPoints = 25001;
        for (int i = 1; i < kPoints; ++i)
            longWalk += " L" + QByteArray::number(i * 0.01, 'f', 2) + ',' + QByteArray::number(i % 5);
        const QByteArray element = "<path stroke='rgb(148,   0, 211)'  d='";
        const QByteArray longApart = SvgThin::separate("<svg><g>\n" + element + longWalk + " '/></g></svg>");
        QCOMPARE(longApart.count(element), 3);
        int segments = 0;
        for (qsizetype at = longApart.indexOf(element); at >= 0; at = longApart.indexOf(element, at + 1)) {
            const qsizetype d = at + element.size();
            const QList<QByteArray> parts = longApart.mid(d, longApart.indexOf('\'', d) - d).simplified().split(' ');
            QVERIFY(parts.size() <= 32767);
            QCOMPARE(parts.size() % 2, 0);
            segments += int(parts.size()) / 2;
        }
        QCOMPARE(segments, kPoints - 1);
        QVERIFY(longApart.contains("L250.00,0 '/></g></svg>"));
    }

    void readsOnlyCompleteLinesOfEveryChain()
    {
        // A file still being written ends mid-line; chains of different lengths are cut to
        // the shortest, so every chain has the same iterations.
        QTemporaryDir dir;
        QVERIFY(PlotFixtures::writeText(dir.filePath("burn1.csv"), "1,0.5,2\n2,0.25,3\n3,0.125,4\n4,0.0625,"));
        QVERIFY(PlotFixtures::writeText(dir.filePath("burn2.csv"), "1,1.5,7\n2,1.25,8\n3,1.5"));
        PlotData data;
        QVERIFY(data.read(dir.filePath("burn")));
        QCOMPARE(data.chains(), 2);
        QCOMPARE(data.parameters(), 2);
        QCOMPARE(data.iterations(), 2);
        QCOMPARE(data.values(1, 1, 0, 2), (std::vector<double>{7, 8}));
        QVERIFY(!PlotData().read(dir.filePath("none")));
        // A reading nobody waits for any more stops and keeps nothing.
        const std::atomic<bool> cancelled(true);
        QVERIFY(!data.read(dir.filePath("burn"), &cancelled));
        QCOMPARE(data.chains(), 0);
        QCOMPARE(data.iterations(), 0);
    }
};

ZARVO_TEST_MAIN(TestPlotData)
#include "tst_plotdata.moc"
