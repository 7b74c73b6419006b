// Coefficients fixed to a value ("x@0.5") or set equal to a label ("x (= a)"): the free
// ones are recovered, the fixed ones never move, tied ones share every draw.

#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <Eigen/Dense>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// y = 1 + 0.5 x1 + 0.5 x2 + 0.8 x3 + e (sd 1), m = 2 + 0.5 x1 + e (sd 0.7); x1 lies far
// from zero (mean 100), so the sums' shifts matter; x3 is 15% missing in `incomplete`;
// g (0, 1, 2) is there to be declared categorical.
struct Sample
{
    QVector<double> x1, x2, x3, y, m;
};

Sample sample(std::uint64_t seed, int n)
{
    zarvo::Rng rng(seed);
    Sample s;
    for (int i = 0; i < n; ++i) {
        const double x1 = 100.0 + rng.normal(), x2 = 0.5 * x1 - 50.0 + rng.normal(), x3 = rng.normal();
        s.x1 << x1;
        s.x2 << x2;
        s.x3 << x3;
        s.y << 1.0 + 0.5 * x1 + 0.5 * x2 + 0.8 * x3 + rng.normal();
        s.m << 2.0 + 0.5 * x1 + 0.7 * rng.normal();
    }
    return s;
}

QString dataText(const Sample& s, bool incomplete)
{
    QString text;
    for (int i = 0; i < s.y.size(); ++i)
        text += QString("%1 %2 %3 %4 %5 %6\n")
                    .arg(s.x1[i], 0, 'g', 15)
                    .arg(s.x2[i], 0, 'g', 15)
                    .arg(incomplete && i % 7 == 3 ? QString("-99") : QString::number(s.x3[i], 'g', 15))
                    .arg(s.y[i], 0, 'g', 15)
                    .arg(s.m[i], 0, 'g', 15)
                    .arg(i % 3);
    return text;
}

// Every row of every "burnK.csv" of a trace folder.
QList<QVector<double>> readDraws(const QString& folder, int chains)
{
    QList<QVector<double>> rows;
    for (int c = 1; c <= chains; ++c)
        for (const QString& line : readText(folder + QString("/burn%1.csv").arg(c)).split('\n', Qt::SkipEmptyParts)) {
            QVector<double> row;
            for (const QString& f : line.split(','))
                row << f.toDouble();
            rows << row;
        }
    return rows;
}

int column(const QString& labels, const QString& outcome, const QString& detail)
{
    const QString head = "\"" + outcome + "\" \"Beta\" \"" + detail + "\" ";
    const QStringList lines = labels.split('\n', Qt::SkipEmptyParts);
    for (int k = 1; k < lines.size(); ++k)
        if (lines[k].startsWith(head))
            return k;
    return -1;
}

// The fields after `label` on the first line of `text` from `from` on that starts with it.
QStringList rowAfter(const QString& text, const QString& label, int from = 0)
{
    const QRegularExpression re("^  " + QRegularExpression::escape(label) + "\\s+(.*)$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(text, from);
    return m.hasMatch() ? m.captured(1).split(' ', Qt::SkipEmptyParts) : QStringList();
}

} // namespace

class TestEngineConstraints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freeCoefficientsMatchLeastSquaresWithAnOffset_data();
    void freeCoefficientsMatchLeastSquaresWithAnOffset();
    void tieAcrossEquationsRecoversTheCommonValue();
    void constraintsWithClusters();
    void errorsNameFileLineAndField_data();
    void errorsNameFileLineAndField();

private:
    QTemporaryDir _dir;
    Sample _sample;
};

void TestEngineConstraints::initTestCase()
{
    QVERIFY(_dir.isValid());
    _sample = sample(3202, 800);
    writeText(_dir.filePath("complete.dat"), dataText(_sample, false));
    writeText(_dir.filePath("incomplete.dat"), dataText(_sample, true));
}

void TestEngineConstraints::freeCoefficientsMatchLeastSquaresWithAnOffset_data()
{
    // With a flat prior the posterior of the free coefficients is centred on the least
    // squares fit of y minus the fixed part on the tied columns summed: the reference.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QVector<int>>("map"); // per column (intercept, x1, x2, x3): free parameter, -1 fixed
    QTest::addColumn<QVector<double>>("fixed");
    QTest::newRow("tied slopes, fixed slope") << "y ~ x1 (a) x2 (= a) x3@0.8;" << "complete.dat" << QVector<int>{0, 1, 1, -1}
                                              << QVector<double>{0, 0, 0, 0.8};
    QTest::newRow("fixed intercept far from the data")
        << "y ~ 1@1 x1 (b) x2 (= b) x3;" << "complete.dat" << QVector<int>{-1, 0, 0, 1} << QVector<double>{1, 0, 0, 0};
    QTest::newRow("intercept tied to a slope") << "y ~ 1 (c) x1 x2 x3 (= c);" << "complete.dat" << QVector<int>{0, 1, 2, 0}
                                               << QVector<double>{0, 0, 0, 0};
    // With missing x3 the draws include its imputations: the truth, not the complete-data fit.
    QTest::newRow("imputed predictor") << "y ~ x1 (a) x2 (= a) x3@0.8;" << "incomplete.dat" << QVector<int>{0, 1, 1, -1}
                                       << QVector<double>{0, 0, 0, 0.8};
}

void TestEngineConstraints::freeCoefficientsMatchLeastSquaresWithAnOffset()
{
    QFETCH(QString, model);
    QFETCH(QString, data);
    QFETCH(QVector<int>, map);
    QFETCH(QVector<double>, fixed);
    const QString imp = _dir.filePath("fit.imp");
    writeText(imp, "DATA: " + data + ";\nVARIABLES: x1 x2 x3 y m g;\nMISSING: -99;\nMODEL: " + model
                       + "\nSEED: 5;\nBURN: 200;\nITERATIONS: 1500;\n");
    const QString trace = _dir.filePath("fit");
    const Run r = runZarvo({imp, "--output", _dir.filePath("fit.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    const QStringList names{"Intercept", "x1", "x2", "x3"};
    QVector<int> columns;
    for (const QString& n : names) {
        columns << column(labels, "y", n);
        QVERIFY2(columns.back() > 0, qPrintable(labels)); // fixed ones are listed too
    }
    const auto rows = readDraws(trace, 2);
    QCOMPARE(rows.size(), 2 * 1700);
    const int free = *std::max_element(map.begin(), map.end()) + 1;
    QVector<QVector<double>> draws(free);
    for (const QVector<double>& row : rows)
        for (int k = 0; k < free; ++k) {
            const int first = static_cast<int>(map.indexOf(k));
            draws[k] << row[columns[first]];
            for (int c = first + 1; c < 4; ++c)
                if (map[c] == k)
                    QCOMPARE(row[columns[c]], row[columns[first]]); // a tied copy: the same draw
        }
    for (const QVector<double>& row : rows)
        for (int c = 0; c < 4; ++c)
            if (map[c] < 0)
                QCOMPARE(row[columns[c]], fixed[c]); // every draw, burn-in included
    // Least squares of y - fixed part on the summed columns (complete data).
    const int n = _sample.y.size();
    Eigen::MatrixXd z = Eigen::MatrixXd::Zero(n, free);
    Eigen::VectorXd y(n);
    for (int i = 0; i < n; ++i) {
        const double x[4] = {1.0, _sample.x1[i], _sample.x2[i], _sample.x3[i]};
        y(i) = _sample.y[i];
        for (int c = 0; c < 4; ++c)
            if (map[c] < 0)
                y(i) -= fixed[c] * x[c];
            else
                z(i, map[c]) += x[c];
    }
    const Eigen::VectorXd ls = (z.transpose() * z).ldlt().solve(z.transpose() * y);
    const bool exact = data == "complete.dat";
    const QString out = readText(_dir.filePath("fit.out"));
    for (int k = 0; k < free; ++k) {
        // After burn-in: rows 200.. of each chain.
        QVector<double> kept = draws[k].mid(200, 1500) + draws[k].mid(1700 + 200, 1500);
        std::sort(kept.begin(), kept.end());
        const double median = 0.5 * (kept[1499] + kept[1500]);
        double mean = 0.0, sq = 0.0;
        for (double b : kept)
            mean += b / kept.size();
        for (double b : kept)
            sq += (b - mean) * (b - mean) / (kept.size() - 1);
        const double sd = std::sqrt(sq);
        // The truth: 1 for the intercept, 0.5 for x1 and x2, 0.8 for x3 (a tied
        // intercept and slope share neither: only the least-squares value stands).
        const double tolerance = exact ? 0.15 : 3.0;
        const double reference = exact ? ls(k) : (k == 0 ? 1.0 : 0.5);
        QVERIFY2(std::fabs(median - reference) < tolerance * sd,
                 qPrintable(QString("parameter %1: median %2, reference %3, sd %4").arg(k).arg(median).arg(reference).arg(sd)));
    }
    // The output says "fixed" where PSR and N_Eff would be, for each fixed coefficient only.
    const int table = out.indexOf("OUTCOME MODEL ESTIMATES");
    for (int c = 0; c < 4; ++c) {
        const QStringList fields = rowAfter(out, names[c], out.indexOf("Coefficients:", table));
        QVERIFY2(fields.size() >= 5, qPrintable(out));
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields[4] == "fixed" && fields[5] == "-", map[c] < 0);
    }
    QVERIFY(out.contains("Fixed and equal coefficients"));
}

void TestEngineConstraints::tieAcrossEquationsRecoversTheCommonValue()
{
    // x1's slope is 0.5 in both equations: tied, its draws are one and recover it, with
    // a posterior SD below either equation's own (both inform it).
    const QString imp = _dir.filePath("cross.imp");
    writeText(imp, "DATA: incomplete.dat;\nVARIABLES: x1 x2 x3 y m g;\nMISSING: -99;\n"
                   "MODEL: y ~ x1 (a) x2 x3;\n m ~ x1 (= a);\nSEED: 9;\nBURN: 200;\nITERATIONS: 1500;\n");
    const QString trace = _dir.filePath("cross");
    const Run r = runZarvo({imp, "--output", _dir.filePath("cross.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    const int a = column(labels, "y", "x1"), tied = column(labels, "m", "x1");
    QVERIFY(a > 0 && tied > 0);
    QVector<double> kept;
    const auto rows = readDraws(trace, 2);
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows[k][tied], rows[k][a]);
        if (k % 1700 >= 200)
            kept << rows[k][a];
    }
    std::sort(kept.begin(), kept.end());
    const double median = 0.5 * (kept[1499] + kept[1500]);
    const double spread = (kept[2925] - kept[75]) / 3.92; // the 95% interval's width over 2 z
    QVERIFY2(std::fabs(median - 0.5) < 3.0 * spread, qPrintable(QString("%1 +- %2").arg(median).arg(spread)));
    // m alone (residual SD 0.7, n 800) would give about 0.7 / sqrt(800) = 0.025.
    QVERIFY2(spread < 0.025, qPrintable(QString::number(spread)));
    QVERIFY(readText(_dir.filePath("cross.out")).contains("    m: x1 equal to x1 of y\n"));
}

void TestEngineConstraints::constraintsWithClusters()
{
    // Example 6.2's schools (math = 50 + 3 ses + 2 climate + 1 ses*climate + ...): the
    // climate slope fixed at its value, the intercept fixed at 50, the rest recovered;
    // with a random slope of ses, the level-2 step must not move the fixed intercept.
    const QString imp = _dir.filePath("schools.imp");
    writeText(imp, QString("DATA: \"%1/Ex6.2 - Random slope and cross-level interaction/schools.dat\";\n"
                           "CLUSTERID: school;\nCENTER: groupmean = ses;\n"
                           "MODEL: math ~ 1@50 ses (s) climate@2 ses*climate (= s) | ses;\n"
                           "SEED: 6;\nBURN: 300;\nITERATIONS: 1000;\n")
                       .arg(ZARVO_EXAMPLES_DIR));
    const QString trace = _dir.filePath("schools");
    const Run r = runZarvo({imp, "--output", _dir.filePath("schools.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    const int b0 = column(labels, "math", "Intercept"), s = column(labels, "math", "ses");
    const int climate = column(labels, "math", "climate"), product = column(labels, "math", "ses*climate");
    QVERIFY2(b0 > 0 && s > 0 && climate > 0 && product > 0, qPrintable(labels));
    QVector<double> kept;
    const auto rows = readDraws(trace, 2);
    QCOMPARE(rows.size(), 2 * 1300);
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows[k][b0], 50.0);
        QCOMPARE(rows[k][climate], 2.0);
        QCOMPARE(rows[k][product], rows[k][s]);
        if (k % 1300 >= 300)
            kept << rows[k][s];
    }
    std::sort(kept.begin(), kept.end());
    const double median = 0.5 * (kept[999] + kept[1000]);
    const double spread = (kept[1950] - kept[50]) / 3.92;
    // Tied, ses and ses*climate share one value between their truths 3 and 1, nearer
    // ses's (its column varies more within the schools).
    QVERIFY2(median > 1.0 && median < 3.0 + 3.0 * spread, qPrintable(QString("%1 +- %2").arg(median).arg(spread)));
    QVERIFY2(spread < 0.5, qPrintable(QString::number(spread)));
}

void TestEngineConstraints::errorsNameFileLineAndField_data()
{
    QTest::addColumn<QString>("commands"); // from line 3 on
    QTest::addColumn<QString>("message");  // after "ERROR: {imp}:"
    QTest::newRow("not a number") << "MODEL: y ~ x1@half;\n"
                                  << "3: MODEL: a fixed coefficient is written as the term, \"@\" and a number, such as "
                                     "\"x1@0.5\"; found \"x1@half\".";
    QTest::newRow("fixed and tied") << "MODEL: y ~ x1 (a) x2@1 (= a);\n"
                                    << "3: MODEL: the coefficient of \"x2\" is both fixed and set equal to \"a\"; give "
                                       "one of them.";
    QTest::newRow("unknown label") << "MODEL: y ~ x1 (a)\n  x2 (= b);\n"
                                   << "3: MODEL: the coefficient of \"x2\" in the equation for \"y\" is set equal to "
                                      "\"b\", which labels no coefficient; the labels of MODEL are a.";
    QTest::newRow("label used twice") << "MODEL: y ~ x1 (a) x2 (a);\n"
                                      << "3: MODEL: the label \"a\" is used twice (first on line 3); a label names one "
                                         "coefficient (write \"(= a)\" after a term whose coefficient is to equal it).";
    QTest::newRow("categorical outcome") << "ORDINAL: g;\nMODEL: y ~ x1 (a);\n g ~ x2@0.5;\n"
                                         << "5: MODEL: the coefficient of \"x2\" in the equation for \"g\" is fixed, but "
                                            "\"g\" is categorical: only the coefficients of a continuous outcome's "
                                            "equation can be fixed or set equal (its categorical steps draw all "
                                            "coefficients together, unconstrained).";
    QTest::newRow("dropout") << "MODEL: y ~ x1;\nDROPOUT: x3 ~ x1@1;\n"
                             << "4: DROPOUT: only coefficients of MODEL can be fixed; found \"x1@1\".";
    QTest::newRow("across equations with clusters")
        << "CLUSTERID: m;\nMODEL: y ~ x1 (a);\n x3 ~ x1 (= a);\n"
        << "5: MODEL: the coefficient of \"x1\" in the equation for \"x3\" is set equal to \"a\" of another equation; "
           "with CLUSTERID coefficients can be set equal within an equation only (each equation's fixed effects are "
           "drawn given its own random effects).";
}

void TestEngineConstraints::errorsNameFileLineAndField()
{
    QFETCH(QString, commands);
    QFETCH(QString, message);
    const QString imp = _dir.filePath("bad.imp");
    writeText(imp, "DATA: incomplete.dat;\nVARIABLES: x1 x2 x3 y m g;\n" + commands + "MISSING: -99;\nBURN: 10;\nITERATIONS: 10;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("bad.out")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, "ERROR: " + imp + ":" + message + "\n");
}

QTEST_GUILESS_MAIN(TestEngineConstraints)
#include "tst_engineconstraints.moc"
