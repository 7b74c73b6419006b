// FCS: the joint imputation model of a list of variables, run through the zarvo
// program: its grand means recover the population's where the observed means are
// biased, its imputations fill every listed variable, and its errors name the place.

#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// y1 ~ N(2, 1); y2 = -1 + 0.8 (y1 - 2) + N(0, 0.36); y3 = 5 + 0.3 (y1 - 2) - 0.4 (y2 + 1)
// + N(0, 1); u an ordinal item cut from 0.6 y3 + N(0, 1) at 2.5 and 3.5. y2 is missing
// with probability 0.6 where y1 > 2 (at random given y1), so its observed mean is about
// 0.27 below its mean of -1; y3 and u are missing completely at random (10%).
QString fcsData(std::uint64_t seed, int n)
{
    zarvo::Rng rng(seed);
    QString s = "y1 y2 y3 u\n";
    for (int i = 0; i < n; ++i) {
        const double y1 = 2.0 + rng.normal();
        const double y2 = -1.0 + 0.8 * (y1 - 2.0) + 0.6 * rng.normal();
        const double y3 = 5.0 + 0.3 * (y1 - 2.0) - 0.4 * (y2 + 1.0) + rng.normal();
        const double latent = 0.6 * y3 + rng.normal();
        const int u = latent < 2.5 ? 1 : latent < 3.5 ? 2 : 3;
        const bool m2 = y1 > 2.0 && rng.uniform() < 0.6;
        const bool m3 = rng.uniform() < 0.1, mu = rng.uniform() < 0.1;
        s += QString("%1 %2 %3 %4\n")
                 .arg(y1, 0, 'g', 12)
                 .arg(m2 ? QString("-99") : QString::number(y2, 'g', 12))
                 .arg(m3 ? QString("-99") : QString::number(y3, 'g', 12))
                 .arg(mu ? QString("-99") : QString::number(u));
    }
    return s;
}

// Mean of a column (1-based after the iteration number) over the rows after `burn` of
// every chain's iteration file.
double drawMean(const QString& folder, int chains, int column, int burn)
{
    double sum = 0.0;
    int count = 0;
    for (int c = 1; c <= chains; ++c) {
        const QStringList lines = readText(folder + QString("/burn%1.csv").arg(c)).split('\n', Qt::SkipEmptyParts);
        for (int k = burn; k < lines.size(); ++k) {
            sum += lines[k].split(',').value(column).toDouble();
            ++count;
        }
    }
    return count ? sum / count : std::nan("");
}

int labelColumn(const QString& labels, const QString& head)
{
    const QStringList lines = labels.split('\n', Qt::SkipEmptyParts);
    for (int k = 1; k < lines.size(); ++k)
        if (lines[k].startsWith(head))
            return k;
    return -1;
}

// Two levels: 80 clusters of 6 rows. w ~ N(1, 1) per cluster; the latent means
// y1#1 = 0.5 w + N(0, 0.5), y2#1 = 2 + 0.8 y1#1 + N(0, 0.3); within clusters
// y1 = y1#1 + N(0, 1), y2 = y2#1 + 0.5 (y1 - y1#1) + N(0, 0.75). y2 is missing at
// random on y1 (40% where y1 > its latent mean), w for a tenth of the clusters.
QString twoLevelData(std::uint64_t seed)
{
    zarvo::Rng rng(seed);
    QString s = "school w y1 y2\n";
    for (int j = 1; j <= 80; ++j) {
        const double w = 1.0 + rng.normal();
        const double m1 = 0.5 * w + std::sqrt(0.5) * rng.normal();
        const double m2 = 2.0 + 0.8 * m1 + std::sqrt(0.3) * rng.normal();
        const bool wMissing = rng.uniform() < 0.1;
        for (int i = 0; i < 6; ++i) {
            const double e1 = rng.normal();
            const double y2 = m2 + 0.5 * e1 + std::sqrt(0.75) * rng.normal();
            const bool missing = e1 > 0 && rng.uniform() < 0.4;
            s += QString("%1 %2 %3 %4\n")
                     .arg(j)
                     .arg(wMissing ? QString("NA") : QString::number(w, 'g', 12))
                     .arg(m1 + e1, 0, 'g', 12)
                     .arg(missing ? QString("NA") : QString::number(y2, 'g', 12));
        }
    }
    return s;
}

// Two levels with an ordinal item o (1-3) and a binary b (0/1) beside a continuous x:
// 100 clusters of 8. Latent means x#1 ~ N(1, 0.5), o#1 = 0.5 + 0.6 (x#1 - 1) + N(0,
// 0.3), b#1 ~ N(-0.3, 0.4); within clusters x = x#1 + e, o* = o#1 + 0.5 e + N(0, 1) cut
// at 0 and 1, b* = b#1 + 0.4 e + N(0, 1) cut at 0. o and b are missing at random on x
// (30% where e > 0), x completely at random (10%).
QString twoLevelOrdinalData(std::uint64_t seed)
{
    zarvo::Rng rng(seed);
    QString s = "school x o b\n";
    for (int j = 1; j <= 100; ++j) {
        const double mx = 1.0 + std::sqrt(0.5) * rng.normal();
        const double mo = 0.5 + 0.6 * (mx - 1.0) + std::sqrt(0.3) * rng.normal();
        const double mb = -0.3 + std::sqrt(0.4) * rng.normal();
        for (int i = 0; i < 8; ++i) {
            const double e = rng.normal();
            const double os = mo + 0.5 * e + rng.normal(), bs = mb + 0.4 * e + rng.normal();
            const bool high = e > 0.0;
            const bool xMissing = rng.uniform() < 0.1;
            const bool oMissing = high && rng.uniform() < 0.3, bMissing = high && rng.uniform() < 0.3;
            s += QString("%1 %2 %3 %4\n")
                     .arg(j)
                     .arg(xMissing ? QString("NA") : QString::number(mx + e, 'g', 12))
                     .arg(oMissing ? QString("NA") : QString::number(os < 0.0 ? 1 : os < 1.0 ? 2 : 3))
                     .arg(bMissing ? QString("NA") : QString::number(bs < 0.0 ? 0 : 1));
        }
    }
    return s;
}

} // namespace

class TestEngineFcs : public QObject
{
    Q_OBJECT

private slots:
    void grandMeansAndImputations();
    void besideModel();
    void twoLevelLatentMeans();
    void twoLevelPoolingScriptRuns();
    void twoLevelOrdinalLatentResponses();
    void errorsNameThePlace_data();
    void errorsNameThePlace();
};

void TestEngineFcs::grandMeansAndImputations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), fcsData(3501, 500));
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nMISSING: -99;\nORDINAL: u;\nFCS: u y1 y2 y3;\nSEED: 35;\n"
                                     "BURN: 300;\nITERATIONS: 1200;\nNIMPS: 3;\nSAVE: stacked = imps.dat;\n");
    const QString trace = dir.filePath("trace");
    const Run r = runZarvo({dir.filePath("f.imp"), "--traceplot", trace, "--output", dir.filePath("f.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    // The studio titles these lines "Y2 grand mean".
    const QString labels = readText(trace + "/labels.dat");
    const int y2 = labelColumn(labels, "\"y2\" \"Grand Mean\" \"Mean\" ");
    const int y1 = labelColumn(labels, "\"y1\" \"Grand Mean\" \"Mean\" ");
    QVERIFY2(y1 > 0 && y2 > 0, qPrintable(labels));
    QCOMPARE(labelColumn(labels, "\"u\" \"Grand Mean\""), -1); // categorical: thresholds instead
    // The ordinal item is factored last, on every continuous variable.
    QVERIFY(labelColumn(labels, "\"u\" \"Beta\" \"y3\" ") > 0);
    QVERIFY(labelColumn(labels, "\"y2\" \"Beta\" \"y1\" ") > 0);

    const double m2 = drawMean(trace, 2, y2, 300), m1 = drawMean(trace, 2, y1, 300);
    QVERIFY2(std::fabs(m1 - 2.0) < 0.15, qPrintable(QString::number(m1)));
    // Missing at random on y1: the observed mean is about -1.27, the model's about -1.
    QVERIFY2(std::fabs(m2 + 1.0) < 0.12, qPrintable(QString::number(m2)));
    QVERIFY(readText(dir.filePath("f.out")).contains("Grand Means (FCS):"));

    // Every FCS variable is imputed in every data set; observed values are kept.
    const QStringList data = readText(dir.filePath("d.dat")).split('\n', Qt::SkipEmptyParts);
    const QStringList imps = readText(dir.filePath("imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(imps.size(), 3 * (data.size() - 1));
    for (int k = 0; k < imps.size(); ++k) {
        const QStringList f = imps[k].split(' ');
        const QStringList o = data[1 + k % (data.size() - 1)].split(' ');
        QCOMPARE(f.size(), 5);
        for (int v = 0; v < 4; ++v) {
            QVERIFY2(f[v + 1] != "NA", qPrintable(imps[k]));
            if (o[v] != "-99")
                QCOMPARE(f[v + 1].toDouble(), o[v].toDouble());
        }
        QVERIFY(f[4] == "1" || f[4] == "2" || f[4] == "3");
    }
}

void TestEngineFcs::besideModel()
{
    // MODEL keeps its equation for y3; the other FCS variables form the joint model of
    // its predictors and the auxiliary y2.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), fcsData(3502, 300));
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nMISSING: -99;\nMODEL: y3 ~ y1;\nFCS: y1 y2 y3;\nSEED: 36;\n"
                                     "BURN: 200;\nITERATIONS: 400;\n");
    const Run r = runZarvo({dir.filePath("f.imp"), "--output", dir.filePath("f.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(dir.filePath("f.out"));
    QVERIFY2(out.contains("    y3 ~ Intercept y1\n"), qPrintable(out));
    QVERIFY2(out.contains("    y2 ~ Intercept y1\n"), qPrintable(out));
    QVERIFY2(out.contains("    y1 ~ Intercept\n"), qPrintable(out));
}

void TestEngineFcs::twoLevelLatentMeans()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), twoLevelData(3503));
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nCLUSTERID: school;\nFCS: y1 y2 w;\nSEED: 37;\nBURN: 300;\n"
                                     "ITERATIONS: 1500;\nNIMPS: 2;\nSAVE: stacked = imps.dat;\n");
    const QString trace = dir.filePath("trace");
    const Run r = runZarvo({dir.filePath("f.imp"), "--traceplot", trace, "--output", dir.filePath("f.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    // The labels the studio titles "W grand mean", "Y2#1 grand mean", "Y2 regressed on Y1
    // at level-1", "Y2#1 regressed on Y1#1 at level-2", "Y2#1 level-2 residual variance".
    struct Expected
    {
        const char* head;
        double value, tolerance;
    };
    const Expected expected[] = {
        {"\"w\" \"Grand Mean\" \"Mean\" ", 1.0, 0.35},
        {"\"y2\" \"Grand Mean#1\" \"Mean\" ", 2.4, 0.35},
        {"\"y2\" \"Level-1\" \"y1\" ", 0.5, 0.12},
        {"\"y2\" \"Level-1\" \"Residual Var.\" ", 0.75, 0.15},
        {"\"y1\" \"Level-2\" \"#1 ~ w\" ", 0.5, 0.2},
        {"\"y2\" \"Level-2\" \"#1 ~ y1#1\" ", 0.8, 0.3},
        {"\"y2\" \"Level-2\" \"Var(#1)\" ", 0.3, 0.2},
        {"\"w\" \"Level-2\" \"Residual Var.\" ", 1.0, 0.4},
    };
    for (const Expected& e : expected) {
        const int c = labelColumn(labels, e.head);
        QVERIFY2(c > 0, e.head);
        const double m = drawMean(trace, 2, c, 300);
        QVERIFY2(std::fabs(m - e.value) < e.tolerance, qPrintable(QString("%1: %2").arg(e.head).arg(m)));
    }
    QVERIFY(readText(dir.filePath("f.out")).contains("FCS IMPUTATION MODEL ESTIMATES:"));

    // Every value imputed; w once per cluster, so the same in all its rows.
    const QStringList imps = readText(dir.filePath("imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(imps.size(), 2 * 480);
    QMap<QString, QString> wOf;
    for (const QString& line : imps) {
        const QStringList f = line.split(' ');
        QCOMPARE(f.size(), 5);
        QVERIFY2(!f.contains("NA"), qPrintable(line));
        const QString key = f[0] + "/" + f[1];
        QVERIFY2(!wOf.contains(key) || wOf[key] == f[2], qPrintable(line));
        wOf[key] = f[2];
    }
}

void TestEngineFcs::twoLevelPoolingScriptRuns()
{
    // SAVE's R script for a two-level imputation, run by real R from another folder:
    // lmer on every data set, pooled through mitml.
    const QString rscript = QStandardPaths::findExecutable("Rscript");
    if (rscript.isEmpty())
        QSKIP("Rscript is not installed");
    if (QProcess::execute(rscript, {"-e", "quit(status = !all(sapply(c('mice', 'lme4', 'mitml'), requireNamespace, "
                                          "quietly = TRUE)))"})
        != 0)
        QSKIP("the R packages mice, lme4 and mitml are not all installed");
    QTemporaryDir dir, elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    writeText(dir.filePath("d.dat"), twoLevelData(3504));
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nCLUSTERID: school;\nFCS: y1 y2 w;\nSEED: 38;\nBURN: 200;\n"
                                     "ITERATIONS: 600;\nNIMPS: 5;\nSAVE: stacked = imps.dat; rscript = pool.R;\n");
    const Run engine = runZarvo({dir.filePath("f.imp"), "--output", dir.filePath("f.out")});
    QVERIFY2(engine.exitCode == 0, qPrintable(engine.err));
    QProcess r;
    r.setWorkingDirectory(elsewhere.path());
    r.start(rscript, {dir.filePath("pool.R")});
    QVERIFY(r.waitForFinished(300000));
    const QString out = QString::fromUtf8(r.readAllStandardOutput());
    QVERIFY2(r.exitStatus() == QProcess::NormalExit && r.exitCode() == 0,
             qPrintable(out + QString::fromUtf8(r.readAllStandardError())));
    QVERIFY(out.contains("lmer in each of 5 imputed data sets, pooled by Rubin's rules (mitml)."));
    QVERIFY(out.contains("Outcome Variable:  y2"));
    // The pooled slope of y1 mixes the within (0.5) and between (0.8) slopes.
    const QRegularExpressionMatch slope = QRegularExpression("\\ny1\\s+(\\S+)\\s").match(out);
    QVERIFY2(slope.hasMatch(), qPrintable(out));
    const double b = slope.captured(1).toDouble();
    QVERIFY2(b > 0.4 && b < 0.9, qPrintable(out));
}

void TestEngineFcs::twoLevelOrdinalLatentResponses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), twoLevelOrdinalData(3505));
    // b listed first: the categorical variables follow the continuous ones.
    writeText(dir.filePath("f.imp"), "DATA: d.dat;\nCLUSTERID: school;\nORDINAL: o;\nLOGISTIC: b;\nFCS: b o x;\n"
                                     "SEED: 39;\nBURN: 400;\nITERATIONS: 1200;\nNIMPS: 2;\nSAVE: stacked = imps.dat;\n");
    const QString trace = dir.filePath("trace");
    const Run r = runZarvo({dir.filePath("f.imp"), "--traceplot", trace, "--output", dir.filePath("f.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    struct Expected
    {
        const char* head;
        double value, tolerance;
    };
    const Expected expected[] = {
        {"\"x\" \"Grand Mean#1\" \"Mean\" ", 1.0, 0.25},
        {"\"o\" \"Grand Mean#1\" \"Mean\" ", 0.5, 0.25},
        {"\"b\" \"Grand Mean#1\" \"Mean\" ", -0.3, 0.25},
        {"\"o\" \"Level-1\" \"x\" ", 0.5, 0.15},
        {"\"o\" \"Threshold\" \"Th 2\" ", 1.0, 0.2},
        {"\"b\" \"Level-1\" \"x\" ", 0.4, 0.2},
        {"\"o\" \"Level-1\" \"b\" ", 0.0, 0.2},
        {"\"o\" \"Level-2\" \"#1 ~ x#1\" ", 0.6, 0.3},
        {"\"o\" \"Level-2\" \"Var(#1)\" ", 0.3, 0.2},
        {"\"b\" \"Level-2\" \"Var(#1)\" ", 0.4, 0.3},
    };
    for (const Expected& e : expected) {
        const int c = labelColumn(labels, e.head);
        QVERIFY2(c > 0, e.head);
        const double m = drawMean(trace, 2, c, 400);
        QVERIFY2(std::fabs(m - e.value) < e.tolerance, qPrintable(QString("%1: %2").arg(e.head).arg(m)));
    }
    // A latent response's within variance is fixed, so it has no such parameter.
    QCOMPARE(labelColumn(labels, "\"o\" \"Level-1\" \"Residual Var.\""), -1);
    const QString out = readText(dir.filePath("f.out"));
    // The thresholds' Metropolis-Hastings step reports its acceptance, tuned toward 0.35.
    QVERIFY2(QRegularExpression("\\n  o thresholds +0\\.[1-6]\\d+ +0\\.[1-6]\\d+ +0\\.350\\n").match(out).hasMatch(),
             qPrintable(out));

    // Imputed categories are the variables' own codes.
    const QStringList imps = readText(dir.filePath("imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(imps.size(), 2 * 800);
    for (const QString& line : imps) {
        const QStringList f = line.split(' ');
        QCOMPARE(f.size(), 5);
        QVERIFY2(QStringList({"1", "2", "3"}).contains(f[3]) && QStringList({"0", "1"}).contains(f[4]), qPrintable(line));
    }
}

void TestEngineFcs::errorsNameThePlace_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("error");
    QTest::newRow("not in the data") << "DATA: d.dat;\nMISSING: -99;\n\nFCS: y1 zz;\n"
                                     << "f.imp:4: FCS: \"zz\" is not a variable of the data.";
    QTest::newRow("listed twice") << "DATA: d.dat;\nFCS: y1\n  y2 y1;\n" << "f.imp:2: FCS: \"y1\" is listed twice.";
    QTest::newRow("an ordinal value with clusters not whole") << "DATA: d.dat;\nMISSING: -99;\nCLUSTERID: u;\nORDINAL: y3;\nFCS: y1 y3;\n"
                                                             << "d.dat:2: field 3 (y3) holds";
    QTest::newRow("nominal with clusters") << "DATA: d.dat;\nMISSING: -99;\nCLUSTERID: y1;\nNOMINAL: u;\nFCS: y2 u;\n"
                                           << "f.imp:5: FCS: \"u\" is nominal; with CLUSTERID";
    QTest::newRow("ordinal at level 2") << "DATA: d.dat;\nMISSING: -99;\nCLUSTERID: y1;\nORDINAL: u;\nFCS: y2 u;\n"
                                        << "f.imp:5: FCS: \"u\" is categorical and constant within the clusters of \"y1\"";
    QTest::newRow("clusters beside MODEL") << "DATA: d.dat;\nCLUSTERID: u;\nMODEL: y1 ~ y2;\nFCS:\n y1 y2;\n"
                                           << "f.imp:4: FCS: with CLUSTERID, FCS imputes on its own";
    QTest::newRow("a sampling weight") << "DATA: d.dat;\nFCS: y1 y2;\nWEIGHT: y3;\n"
                                       << "f.imp:3: WEIGHT is not supported with FCS yet";
}

void TestEngineFcs::errorsNameThePlace()
{
    QFETCH(QString, syntax);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), fcsData(1, 30));
    writeText(dir.filePath("f.imp"), syntax);
    const Run r = runZarvo({dir.filePath("f.imp")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("ERROR: " + dir.filePath(error)), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestEngineFcs)
#include "tst_enginefcs.moc"
