// RANDOMEFFECT: each cluster's random effects, summarised per cluster in a file and
// saved with the imputations as plausible values; the chains' draws stay as they were.

#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QTemporaryDir>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// y = 1 + 0.5 x + u0 + u1 x + e with sd(u0) = 1, sd(u1) = 0.5, sd(e) = 1, in `clusters`
// clusters of `size` rows (identifiers 7, 10, 13, ...); with three levels the clusters
// lie in groups of four (identifiers 500, 501, ...), each with its own intercept w
// (sd 0.8). x is missing in every ninth row.
struct Sample
{
    QString text;
    QMap<int, double> u0, u1, w; // by identifier
};

Sample sample(std::uint64_t seed, int clusters, int size, bool threeLevels)
{
    zarvo::Rng rng(seed);
    Sample s;
    double w = 0.0;
    int row = 0;
    for (int j = 0; j < clusters; ++j) {
        const int id = 7 + 3 * j, group = 500 + j / 4;
        if (j % 4 == 0) {
            w = threeLevels ? 0.8 * rng.normal() : 0.0;
            s.w[group] = w;
        }
        const double u0 = rng.normal(), u1 = 0.5 * rng.normal();
        s.u0[id] = u0;
        s.u1[id] = u1;
        for (int i = 0; i < size; ++i, ++row) {
            const double x = rng.normal();
            const double y = 1.0 + 0.5 * x + u0 + u1 * x + w + rng.normal();
            s.text += (threeLevels ? QString::number(group) + " " : QString()) + QString::number(id) + " "
                      + QString::number(y, 'g', 15) + " " + (row % 9 == 4 ? QString("-99") : QString::number(x, 'g', 15))
                      + "\n";
        }
    }
    return s;
}

double correlation(const QVector<double>& a, const QVector<double>& b)
{
    double ma = 0, mb = 0;
    for (int i = 0; i < a.size(); ++i) {
        ma += a[i] / a.size();
        mb += b[i] / b.size();
    }
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

} // namespace

class TestEngineRandomEffects : public QObject
{
    Q_OBJECT

private slots:
    void summariesAndPlausibleValues();
    void threeLevels();
    void drawsStayTheSame();
    void errors_data();
    void errors();
};

void TestEngineRandomEffects::summariesAndPlausibleValues()
{
    // 40 clusters of 30: the posterior means follow the effects the data were made
    // with, every cluster has one row per effect, the 95% interval holds the median,
    // and every saved imputation carries its own draw, the same in every row of a
    // cluster. A second run writes the same file.
    QTemporaryDir work;
    const Sample s = sample(36, 40, 30, false);
    writeText(work.filePath("d.dat"), s.text);
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nVARIABLES: id y x;\nMISSING: -99;\nCLUSTERID: id;\n"
                                      "MODEL: y ~ x | x;\nRANDEFF: out/ranef.csv;\nSEED: 5; BURN: 500; ITERATIONS: 1000;\n"
                                      "NIMPS: 3; SAVE: long = imps.csv; header; csv;\n");
    QDir(work.path()).mkdir("out");
    const Run r = runZarvo({work.filePath("m.imp"), "--output", work.filePath("m.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString file = readText(work.filePath("out/ranef.csv"));
    QStringList lines = file.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QString("outcome,effect,level,identifier,cluster,mean,sd,median,q2.5,q97.5"));
    QCOMPARE(lines.size(), 80);
    QVector<double> mean0, true0, mean1, true1;
    QMap<QString, double> meanOf; // "effect id"
    for (const QString& line : lines) {
        const QStringList f = line.split(',');
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[0], QString("y"));
        QCOMPARE(f[2], QString("2"));
        QCOMPARE(f[3], QString("id"));
        const int id = f[4].toInt();
        QVERIFY2(s.u0.contains(id), qPrintable(line));
        const double sd = f[6].toDouble(), median = f[7].toDouble(), lo = f[8].toDouble(), hi = f[9].toDouble();
        QVERIFY2(sd > 0.0 && lo < median && median < hi && hi - lo > 2.5 * sd && hi - lo < 5.5 * sd, qPrintable(line));
        meanOf[f[1] + " " + f[4]] = f[5].toDouble();
        if (f[1] == "Intercept") {
            mean0 << f[5].toDouble();
            true0 << s.u0[id];
        } else {
            QCOMPARE(f[1], QString("x"));
            mean1 << f[5].toDouble();
            true1 << s.u1[id];
        }
    }
    QCOMPARE(mean0.size(), 40);
    QVERIFY2(correlation(mean0, true0) > 0.95, qPrintable(QString::number(correlation(mean0, true0))));
    QVERIFY2(correlation(mean1, true1) > 0.6, qPrintable(QString::number(correlation(mean1, true1))));
    QVERIFY(readText(work.filePath("m.out")).contains("RANDOM EFFECTS OF EACH CLUSTER"));

    // The plausible values: after the data's columns, NA in imputation 0.
    const QStringList names = readText(work.filePath("imps.names")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(names, (QStringList{"imp", "case", "id", "y", "x", "y.L2.Intercept", "y.L2.x"}));
    QStringList rows = readText(work.filePath("imps.csv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.takeFirst(), names.join(','));
    QCOMPARE(rows.size(), 4 * 1200);
    QMap<QString, double> pv;             // "imp id effect" -> the value
    QMap<QString, QVector<double>> draws; // "id effect" -> its values over the imputations
    for (const QString& row : rows) {
        const QStringList f = row.split(',');
        if (f[0] == "0") {
            QCOMPARE(f[5], QString("NA"));
            QCOMPARE(f[6], QString("NA"));
            continue;
        }
        for (int e = 5; e <= 6; ++e) {
            const QString key = f[0] + " " + f[2] + " " + names[e];
            if (pv.contains(key))
                QCOMPARE(f[e].toDouble(), pv[key]); // one value per cluster
            else {
                pv[key] = f[e].toDouble();
                draws[f[2] + " " + names[e]] << f[e].toDouble();
            }
        }
    }
    QCOMPARE(pv.size(), 3 * 40 * 2);
    // Draws, not the posterior mean: they differ between imputations and lie around it.
    int differ = 0;
    for (auto it = draws.cbegin(); it != draws.cend(); ++it) {
        QCOMPARE(it.value().size(), 3);
        differ += it.value()[0] != it.value()[1] ? 1 : 0;
    }
    QCOMPARE(differ, draws.size());

    QVERIFY(QFile::remove(work.filePath("out/ranef.csv")));
    const Run again = runZarvo({work.filePath("m.imp"), "--output", work.filePath("m.out")});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QCOMPARE(readText(work.filePath("out/ranef.csv")), file);
}

void TestEngineRandomEffects::threeLevels()
{
    // Level-2 effects named by the level-2 identifier, the level-3 intercept by the
    // level-3 one, each over its own clusters.
    QTemporaryDir work;
    const Sample s = sample(37, 48, 12, true);
    writeText(work.filePath("d.dat"), s.text);
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nVARIABLES: g id y x;\nMISSING: -99;\nCLUSTERID: g id;\n"
                                      "MODEL: y ~ x;\nRANDOMEFFECT: ranef.csv;\nSEED: 6; BURN: 500; ITERATIONS: 1000;\n"
                                      "NIMPS: 2; SAVE: imps.dat;\n");
    const Run r = runZarvo({work.filePath("m.imp")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList lines = readText(work.filePath("ranef.csv")).split('\n', Qt::SkipEmptyParts);
    lines.removeFirst();
    QCOMPARE(lines.size(), 48 + 12);
    QVector<double> mean3, true3;
    for (const QString& line : lines) {
        const QStringList f = line.split(',');
        if (f[2] == "3") {
            QCOMPARE(f[1], QString("Intercept"));
            QCOMPARE(f[3], QString("g"));
            QVERIFY2(s.w.contains(f[4].toInt()), qPrintable(line));
            mean3 << f[5].toDouble();
            true3 << s.w[f[4].toInt()];
        } else {
            QCOMPARE(f[3], QString("id"));
            QVERIFY2(s.u0.contains(f[4].toInt()), qPrintable(line));
        }
    }
    QCOMPARE(mean3.size(), 12);
    QVERIFY2(correlation(mean3, true3) > 0.7, qPrintable(QString::number(correlation(mean3, true3))));
    QCOMPARE(readText(work.filePath("imps.names")).split('\n', Qt::SkipEmptyParts).mid(5),
             (QStringList{"y.L2.Intercept", "y.L3.Intercept"}));
}

void TestEngineRandomEffects::drawsStayTheSame()
{
    // Keeping the random effects reads the chains' state and draws nothing: the
    // iteration files and the imputed values are those of the same run without it.
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), sample(38, 20, 10, false).text);
    const QString base = "DATA: d.dat;\nVARIABLES: id y x;\nMISSING: -99;\nCLUSTERID: id;\nMODEL: y ~ x | x;\n"
                         "SEED: 7; BURN: 200; ITERATIONS: 300;\nNIMPS: 2; SAVE: imps%1.dat;\n";
    writeText(work.filePath("a.imp"), base.arg("a"));
    writeText(work.filePath("b.imp"), base.arg("b") + "RANDOMEFFECT: ranef.csv;\n");
    QVERIFY(runZarvo({work.filePath("a.imp"), "--traceplot", work.filePath("ta")}).exitCode == 0);
    QVERIFY(runZarvo({work.filePath("b.imp"), "--traceplot", work.filePath("tb")}).exitCode == 0);
    for (const QString& f : {QString("burn1.csv"), QString("burn2.csv"), QString("labels.dat")})
        QCOMPARE(readText(work.filePath("tb/" + f)), readText(work.filePath("ta/" + f)));
    const QStringList a = readText(work.filePath("impsa.dat")).split('\n', Qt::SkipEmptyParts);
    const QStringList b = readText(work.filePath("impsb.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        QVERIFY2(b[i].startsWith(a[i] + " "), qPrintable(b[i]));
}

void TestEngineRandomEffects::errors_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message"); // with the file and line
    const QString data = "DATA: d.dat;\nVARIABLES: id y x;\nMISSING: -99;\n";
    QTest::newRow("without clusters") << data + "MODEL: y ~ x;\nRANDOMEFFECT: r.csv;\n"
                                      << "m.imp:5: RANDOMEFFECT: random effects need clusters";
    QTest::newRow("two files") << data + "CLUSTERID: id;\nMODEL: y ~ x;\nRANDEFF: a.csv; b.csv;\n"
                               << "m.imp:6: RANDEFF takes one file name";
    QTest::newRow("a variable named like a column")
        << "DATA: d.dat;\nVARIABLES: id y y.L2.Intercept;\nMISSING: -99;\nCLUSTERID: id;\nMODEL: y ~ y.L2.Intercept;\n"
           "RANDOMEFFECT: r.csv;\nNIMPS: 2; SAVE: i.dat;\n"
        << "m.imp:6: RANDOMEFFECT: the variable \"y.L2.Intercept\" has the name of the column";
}

void TestEngineRandomEffects::errors()
{
    QFETCH(QString, syntax);
    QFETCH(QString, message);
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), sample(39, 10, 5, false).text);
    writeText(work.filePath("m.imp"), syntax + "SEED: 1; BURN: 20; ITERATIONS: 20;\n");
    const Run r = runZarvo({work.filePath("m.imp")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QFile::exists(work.filePath("r.csv")));
}

QTEST_GUILESS_MAIN(TestEngineRandomEffects)
#include "tst_enginerandomeffects.moc"
