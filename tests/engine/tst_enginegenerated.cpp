// Labels, PARAMETERS, TEST and SIMPLE: quantities computed from the draws, run through
// the zarvo program and checked on the iteration files it leaves.

#include "reports/derived.h"
#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// m = 0.5 x + e1, y = 0.6 m + 0.2 x + 0.3 w + 0.4 x*w + e2 (w, x standard normal), and
// z with no effect on y; 15% of m missing at random on x.
QString mediationData(std::uint64_t seed, int n)
{
    // A fixed seed gives the same file on each run. The draws are taken in a set order per row (x,
    // w, z, noise of m, noise of y, then the missingness uniform), so adding or moving one changes
    // later values and the estimates checked below.
    zarvo::Rng rng(seed);
    QString s = "x m w z y\n";
    for (int i = 0; i < n; ++i) {
        const double x = rng.normal(), w = rng.normal(), z = rng.normal();
        const double m = 0.5 * x + rng.normal();
        const double y = 0.6 * m + 0.2 * x + 0.3 * w + 0.4 * x * w + rng.normal();
        // About half the rows have x > 0, so the rates 0.2 and 0.1 average 0.15. The chance
        // depends only on x, which is fully observed, and y above already used the true m, so
        // blanking m leaves y unchanged.
        const bool missing = rng.uniform() < (x > 0 ? 0.2 : 0.1);
        // The code -99 works as missing only because the syntax files that read this data declare
        // MISSING: -99.
        s += QString("%1 %2 %3 %4 %5\n")
                 .arg(x, 0, 'g', 12)
                 .arg(missing ? QString("-99") : QString::number(m, 'g', 12))
                 .arg(w, 0, 'g', 12)
                 .arg(z, 0, 'g', 12)
                 .arg(y, 0, 'g', 12);
    }
    return s;
}

// Every row of every "burnK.csv" of a trace folder, as numbers.
QList<QList<QVector<double>>> readDraws(const QString& folder, int chains)
{
    // Indexed as [chain][row][column]. Field 0 of a row is the iteration number, so an index
    // returned by column() can be used on a row without an offset. Burn-in rows are kept, and a
    // caller that wants only the later draws must skip them.
    QList<QList<QVector<double>>> out;
    for (int c = 1; c <= chains; ++c) {
        QList<QVector<double>> rows;
        for (const QString& line : readText(folder + QString("/burn%1.csv").arg(c)).split('\n', Qt::SkipEmptyParts)) {
            QVector<double> row;
            for (const QString& f : line.split(','))
                row << f.toDouble();
            rows << row;
        }
        out << rows;
    }
    return out;
}

// Column (1-based after the iteration number) of a label line whose first three fields are given.
int column(const QString& labels, const QString& outcome, const QString& kind, const QString& detail)
{
    // The closing quote and the blank after it make the match exact: asking for "x" does not hit
    // "x*w" or "x | w = -1".
    const QString head = "\"" + outcome + "\" \"" + kind + "\" \"" + detail + "\" ";
    const QStringList lines = labels.split('\n', Qt::SkipEmptyParts);
    for (int k = 1; k < lines.size(); ++k)
        if (lines[k].startsWith(head))
            return k;
    // An absent label gives -1, which is no valid field index, so check for a result above 0
    // before indexing a row with it.
    return -1;
}

// The value on the line of the output that starts with `label` (after blanks).
double valueAfter(const QString& text, const QString& label)
{
    // The label is escaped because it may hold characters such as parentheses, and the multiline
    // option lets the caret match at each line. Blanks must follow the label, so "ind" does not
    // match a longer name. The first match in the text wins.
    const QRegularExpression re("^\\s*" + QRegularExpression::escape(label) + "\\s+(\\S+)",
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(text);
    // NaN for a missing label makes each comparison with it false, so a tolerance check fails
    // instead of passing by accident. A captured field that is no number, such as "-", reads as 0.
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

} // namespace

// The tests share one temporary folder and the data file written into it by initTestCase. Each run
// there uses its own base name (gen, wald, three, bad, ratio), so one test's output is not read by
// another; keep new names distinct. outfileAndDebug works in a folder of its own. A slot ending in
// _data supplies the rows for the slot of the same name without the suffix.
class TestEngineGenerated : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedDrawsAreTheExpressionOfTheStoredDraws();
    void waldTestFromTheDraws();
    void simpleSlopesRecoverTheTruth();
    void errorsNameFileLineAndField_data();
    void errorsNameFileLineAndField();
    void divisorCrossingZeroIsWarned();
    void outfileAndDebug();
    void chiSquareTail_data();
    void chiSquareTail();

private:
    // Removes the folder and its contents when the test object is destroyed, so it must live as
    // long as the tests that use it.
    QTemporaryDir _dir;
    QString _data;
};

// Qt Test runs this once before the test slots; a failure here stops them from running, since they
// would have no data.
void TestEngineGenerated::initTestCase()
{
    QVERIFY(_dir.isValid());
    _data = _dir.filePath("med.dat");
    writeText(_data, mediationData(3201, 600));
}

void TestEngineGenerated::generatedDrawsAreTheExpressionOfTheStoredDraws()
{
    // Each generated column equals its expression applied to the stored columns of the
    // same row, to the last bit, in every row (burn-in included) of every chain.
    const QString imp = _dir.filePath("gen.imp");
    // The statements cover the cases of interest: total uses the earlier quantity ind, and odd
    // uses all four functions, both spellings of a power (^ and **), a negative exponent and
    // nested parentheses. SIMPLEEFFECTS adds two slope columns, one per value of w.
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\n"
                   "MODEL: m ~ 1 (i1) x (a);\n"
                   "       y ~ m (b) x (cp) w (bw) x*w (bxw);\n"
                   "PARAMETER: ind = a*b;\n"
                   "    total = ind + cp;\n"
                   "    odd = exp(a) - sqrt(abs(b))*2^-1 + a**2/(1 + b*b) - log(abs(i1) + 1);\n"
                   "SIMPLEEFFECTS: x | w;\n  w = -1 0.5;\n"
                   "SEED: 11;\nBURN: 100;\nITERATIONS: 300;\n");
    const QString trace = _dir.filePath("gen");
    const Run r = runZarvo({imp, "--output", _dir.filePath("gen.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    const int a = column(labels, "m", "Beta", "x"), i1 = column(labels, "m", "Beta", "Intercept");
    const int b = column(labels, "y", "Beta", "m"), cp = column(labels, "y", "Beta", "x");
    const int bxw = column(labels, "y", "Beta", "x*w");
    const int ind = column(labels, "ind", "Derived", "a*b"), total = column(labels, "total", "Derived", "ind + cp");
    // The label carries the expression as it was typed, so this string must stay identical to the
    // one in the syntax, blanks included.
    const int odd = column(labels, "odd", "Derived",
                           "exp(a) - sqrt(abs(b))*2^-1 + a**2/(1 + b*b) - log(abs(i1) + 1)");
    const int low = column(labels, "y", "Beta", "x | w = -1"), high = column(labels, "y", "Beta", "x | w = 0.5");
    for (int c : {a, i1, b, cp, bxw, ind, total, odd, low, high})
        QVERIFY2(c > 0, qPrintable(labels));
    QVERIFY(ind > bxw && low > odd); // after the model's parameters, in statement order
    const auto draws = readDraws(trace, 2);
    QCOMPARE(draws.size(), 2);
    for (const auto& chain : draws) {
        // 100 burn-in plus 300 kept iterations: the files hold both.
        QCOMPARE(chain.size(), 400);
        for (const QVector<double>& row : chain) {
            // The slope at w = 0.5 is the last column, and field 0 is the iteration number, so the
            // row has one field more than that column's index.
            QCOMPARE(row.size(), high + 1);
            QCOMPARE(row[ind], row[a] * row[b]);
            QCOMPARE(row[total], row[a] * row[b] + row[cp]);
            QCOMPARE(row[odd], std::exp(row[a]) - std::sqrt(std::fabs(row[b])) * std::pow(2.0, -1.0)
                                   + std::pow(row[a], 2.0) / (1 + row[b] * row[b]) - std::log(std::fabs(row[i1]) + 1));
            // The simple slopes: b_x + b_xw * w, w uncentred here.
            QVERIFY(std::fabs(row[low] - (row[cp] - row[bxw])) < 1e-12);
            // With the population values cp = 0.2 and bxw = 0.4, this slope would be 0.2 + 0.5 *
            // 0.4 = 0.4, and the one at w = -1 would be -0.2. The check uses each row's own draws,
            // not these values.
            QVERIFY(std::fabs(row[high] - (row[cp] + 0.5 * row[bxw])) < 1e-12);
        }
    }
    // Reported like any parameter, with the studio's titles; its own section.
    const QString out = readText(_dir.filePath("gen.out"));
    QVERIFY(out.contains("GENERATED PARAMETERS:\n"));
    // Exactly six decimal numbers must follow the name. The pattern admits no minus sign, which
    // suits a quantity near 0.5 * 0.6 = 0.3 but would fail for one whose summary reaches below 0.
    QVERIFY(out.contains(QRegularExpression("\nGenerated Quantities:\nParameters .*\n-+\n  ind(\\s+\\d+\\.\\d+){6}\n")));
    // The number printed before a parameter must be its column in the iteration files, so a reader
    // can go from the table to the draws.
    QVERIFY(out.contains(QRegularExpression(QString("\n +%1 +ind +Derived +a\\*b\n").arg(ind))));
    QVERIFY(QFile::exists(trace + "/conditional1.csv"));
    // The median of the quantity's draws, as the table shows it.
    QVector<double> values;
    for (const auto& chain : draws)
        for (int it = 100; it < chain.size(); ++it)
            values << chain[it][ind];
    // Two chains of 300 kept draws give 600 values, an even count, so the median is the mean of
    // the sorted values at indexes 299 and 300.
    std::sort(values.begin(), values.end());
    const double median = 0.5 * (values[299] + values[300]);
    // The tolerance is a little over 0.0005, so a value rounded to three decimals passes.
    QVERIFY(std::fabs(valueAfter(out, "ind") - median) < 0.0006);
}

void TestEngineGenerated::waldTestFromTheDraws()
{
    // The statistic is the posterior mean of the constraints in the metric of their
    // posterior covariance, recomputed here from the iteration files.
    const QString imp = _dir.filePath("wald.imp");
    // Both constraints hold in the population: the coefficient of x is 0.2, that of w is 0.3 and
    // that of z is 0. The checks below do not rely on this, as they compare the program with the
    // same statistic computed from its own draws.
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\nMODEL: y ~ m x (c1) w (c2) z (c3);\n"
                   "WALDTEST: c1 - 0.2 = 0;\n  c2 = 2*c3 + 0.3;\nSEED: 5;\nBURN: 100;\nITERATIONS: 400;\n");
    const QString trace = _dir.filePath("wald");
    const Run r = runZarvo({imp, "--output", _dir.filePath("wald.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(trace + "/labels.dat");
    const int c1 = column(labels, "y", "Beta", "x"), c2 = column(labels, "y", "Beta", "w"),
              c3 = column(labels, "y", "Beta", "z");
    // Running sums, squares and the cross product of the two constraints are enough for their
    // means and covariance matrix, pooled over the chains.
    double s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
    int n = 0;
    for (const auto& chain : readDraws(trace, 2))
        for (int it = 100; it < chain.size(); ++it) {
            // Each constraint is taken as its left side minus its right, so the hypothesis is that
            // both means are 0. For example, c2 = 2*c3 + 0.3 becomes c2 - 2*c3 - 0.3.
            const double g1 = chain[it][c1] - 0.2, g2 = chain[it][c2] - 2 * chain[it][c3] - 0.3;
            s1 += g1;
            s2 += g2;
            s11 += g1 * g1;
            s22 += g2 * g2;
            s12 += g1 * g2;
            ++n;
        }
    const double m1 = s1 / n, m2 = s2 / n;
    const double v11 = (s11 - n * m1 * m1) / (n - 1), v22 = (s22 - n * m2 * m2) / (n - 1),
                 v12 = (s12 - n * m1 * m2) / (n - 1);
    // The statistic is the quadratic form of the means in the inverse covariance matrix, written
    // out for two constraints. With means 1 and 2, variances 1 and 4 and covariance 0 it is (4 - 0
    // + 4) / 4 = 2, which is 1/1 + 4/4.
    const double det = v11 * v22 - v12 * v12;
    const double wald = (m1 * m1 * v22 - 2 * m1 * m2 * v12 + m2 * m2 * v11) / det;
    const QString out = readText(_dir.filePath("wald.out"));
    const double shown = valueAfter(out, "Wald statistic");
    // The tolerance is relative when the statistic exceeds 1 and absolute below that, so a
    // statistic near 0 does not demand more digits than are printed.
    QVERIFY2(std::fabs(shown - wald) <= 1e-4 * std::max(1.0, wald), qPrintable(QString("%1 vs %2").arg(shown).arg(wald)));
    QCOMPARE(valueAfter(out, "Degrees of freedom"), 2.0);
    const double p = valueAfter(out, "p-value (chi-square)");
    // With 2 degrees of freedom the upper tail of the chi-square is exactly exp(-W/2), so the
    // expected value needs no chi-square routine. The small constant keeps the check usable when
    // the tail is almost 0.
    QVERIFY(std::fabs(p - std::exp(-wald / 2)) <= 1e-3 * std::exp(-wald / 2) + 1e-12);
    // This probability is not recomputed here; it must only be present and lie between 0 and 1,
    // and a missing line gives NaN and fails.
    const double inside = valueAfter(out, "Posterior probability of the region");
    QVERIFY(inside >= 0.0 && inside <= 1.0);
    QVERIFY(out.contains("Wald, 1943") && out.contains("H0: c1 - 0.2 = 0 and c2 = 2*c3 + 0.3"));
}

void TestEngineGenerated::simpleSlopesRecoverTheTruth()
{
    // Complete data, n = 4000: y = 1 + 0.5 x + 0.3 w + 0.4 x*w - 0.2 x*w*v + e. The slope of x
    // is 0.5 + 0.4 w - 0.2 w v, checked at the chosen values of w and v (CENTER shifts
    // the model, not the slopes at given data values).
    zarvo::Rng rng(77);
    QString text = "y x w v\n";
    for (int i = 0; i < 4000; ++i) {
        // w has mean 2 and v is 0 or 1 with equal chance, so centring shifts w noticeably. Slopes
        // reported at centred values by mistake would miss the expected ones.
        const double x = rng.normal(), w = 2.0 + rng.normal(), v = rng.uniform() < 0.5 ? 1.0 : 0.0;
        const double y = 1 + 0.5 * x + 0.3 * w + 0.4 * x * w - 0.2 * x * w * v + rng.normal();
        text += QString("%1 %2 %3 %4\n").arg(y, 0, 'g', 12).arg(x, 0, 'g', 12).arg(w, 0, 'g', 12).arg(v);
    }
    writeText(_dir.filePath("three.dat"), text);
    const QString imp = _dir.filePath("three.imp");
    // Only w is given values. The expected lines for v = 0 and v = 1 must come from the categories
    // of v itself, which makes four slopes in all.
    writeText(imp, "DATA: three.dat;\nORDINAL: v;\nCENTER: w x;\n"
                   "MODEL: y ~ x w v x*w x*v w*v x*w*v;\nSIMPLE: y ~ x | w v;\n w = 1 3;\n"
                   "SEED: 9;\nBURN: 200;\nITERATIONS: 500;\n");
    const QString trace = _dir.filePath("three trace");
    const Run r = runZarvo({imp, "--output", _dir.filePath("three.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("three.out"));
    struct Case
    {
        const char* text;
        double truth;
    };
    // From 0.5 + 0.4 w - 0.2 w v: w = 1 gives 0.9, less 0.2 at v = 1, hence 0.7; w = 3 gives 1.7,
    // less 0.6, hence 1.1.
    const Case cases[] = {{"x | w = 1, v = 0", 0.9}, {"x | w = 1, v = 1", 0.7}, {"x | w = 3, v = 0", 1.7},
                          {"x | w = 3, v = 1", 1.1}};
    for (const Case& c : cases) {
        const QRegularExpression re("\n  " + QRegularExpression::escape(c.text) + "\\s+(\\S+)\\s+(\\S+)");
        const QRegularExpressionMatch m = re.match(out);
        QVERIFY2(m.hasMatch(), c.text);
        const double median = m.captured(1).toDouble(), sd = m.captured(2).toDouble();
        // The bounds on the standard deviation keep the next check meaningful: an inflated one
        // would make four standard deviations accept almost any median.
        QVERIFY(sd > 0.005 && sd < 0.1);
        QVERIFY2(std::fabs(median - c.truth) < 4 * sd, qPrintable(QString("%1: %2").arg(c.text).arg(median)));
    }
    // The slope is 0.5 + 0.4 w at v = 0, 0.5 + 0.2 w at v = 1: nonzero above w = -1.25 and
    // -2.5, so the region holds w above about those values (w is about N(2, 1)).
    const QRegularExpression region("at v = 0: w below (-?\\d+\\.\\d+); above (-?\\d+\\.\\d+)\n|at v = 0: w above (-?\\d+\\.\\d+)\n");
    // The region is printed in one of two forms. If the slope is also nonzero below some w, groups
    // 1 and 2 hold the lower and upper boundaries; otherwise group 3 alone holds the upper one.
    const QRegularExpressionMatch m = region.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out.mid(out.indexOf("Johnson-Neyman"), 600)));
    const double above = m.captured(3).isEmpty() ? m.captured(2).toDouble() : m.captured(3).toDouble();
    QVERIFY2(above > -2.2 && above < -0.9, qPrintable(QString::number(above)));

    // The conditional-effect file: the column names first, then the same boundaries as
    // comment lines, then rows whose band excludes 0 above the boundary.
    const QStringList lines = readText(trace + "/conditional1.csv").split('\n', Qt::SkipEmptyParts);
    // One header line, one boundary line for each of the two values of v, and 101 rows of w
    // values.
    QVERIFY(lines.size() == 1 + 2 + 101);
    QCOMPARE(lines[0], QString("w,median at v = 0,2.5% at v = 0,97.5% at v = 0,median at v = 1,2.5% at v = 1,97.5% at "
                               "v = 1"));
    QVERIFY2(lines[1].startsWith("# Johnson-Neyman boundaries of w at v = 0: "), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith("# Johnson-Neyman boundaries of w at v = 1: "), qPrintable(lines[2]));
    // The file must list as many boundaries as the printed region: two for the form with "below",
    // one for "above" alone. The last is the upper boundary in both cases.
    const QStringList bounds = lines[1].section(": ", 1).split(' ');
    QCOMPARE(bounds.size(), m.captured(3).isEmpty() ? 2 : 1);
    // A little over half a unit in the fourth decimal, so a boundary printed to four decimals in
    // one place and more in the other still agrees.
    QVERIFY2(std::fabs(bounds.last().toDouble() - above) < 6e-5, qPrintable(lines[1]));
    // Counts the rows checked, so that the loop cannot pass by finding no row beyond the boundary.
    int beyond = 0;
    for (int i = 3; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(',');
        QCOMPARE(f.size(), 7);
        // Field 0 is w and field 2 the 2.5% limit at v = 0; a positive lower limit means the band
        // excludes 0. The margin of 0.05 keeps rows right at the boundary out of the check.
        if (f[0].toDouble() > above + 0.05) {
            QVERIFY2(f[2].toDouble() > 0.0, qPrintable(lines[i]));
            ++beyond;
        }
    }
    QVERIFY(beyond > 50);
}

void TestEngineGenerated::errorsNameFileLineAndField_data()
{
    QTest::addColumn<QString>("commands"); // after DATA (line 1) and MISSING (line 2)
    QTest::addColumn<QString>("message");  // after "ERROR: {imp}:"
    const QString model = "MODEL: m ~ x (a);\n y ~ m (b) x (cp) w x*w;\n"; // lines 3 and 4
    QTest::newRow("unknown label") << model + "PARAMETERS: ind = a*c;\n"
                                   << "5: PARAMETERS: unknown label \"c\" in \"ind = a*c\"; the labels of MODEL are a, "
                                      "b, cp.";
    QTest::newRow("label used twice") << "MODEL: m ~ x (a);\n y ~ m (a) x;\n"
                                      << "4: MODEL: the label \"a\" is used twice (first on line 3); a label names one "
                                         "coefficient (write \"(= a)\" after a term whose coefficient is to equal it).";
    QTest::newRow("quantity named like a label") << model + "PARAMETERS: b = a*2;\n"
                                                 << "5: PARAMETERS: the name \"b\" is used twice: it is already a label "
                                                    "of MODEL (line 4).";
    QTest::newRow("quantity defined twice") << model + "PARAMETERS: q = a;\n  q = b;\n"
                                            << "6: PARAMETERS: the name \"q\" is used twice (first on line 5).";
    QTest::newRow("malformed expression") << model + "PARAMETERS: q = a*(b + 1;\n"
                                          << "5: PARAMETERS: in \"q = a*(b + 1\": a \")\" is missing in \"a*(b + 1\".";
    QTest::newRow("unknown function") << model + "PARAMETERS: q = sin(a);\n"
                                      << "5: PARAMETERS: in \"q = sin(a)\": \"sin\" is not a function: the functions "
                                         "are exp, log, sqrt and abs.";
    QTest::newRow("test not linear") << model + "TEST: a*b = 0;\n"
                                     << "5: TEST: the constraint \"a*b = 0\" is not linear in the labels: a Wald test "
                                        "takes sums of labels times numbers (\"a - b = 0\", \"a + 2*b = 1\"). A quantity "
                                        "such as a*b can be defined in PARAMETERS and its interval read there.";
    QTest::newRow("test of a quantity") << model + "PARAMETERS: ind = a*b;\nTEST: ind = 0;\n"
                                        << "6: TEST: unknown label \"ind\" in \"ind = 0\" (a quantity of PARAMETERS; a "
                                           "test constrains the labelled coefficients of MODEL); the labels of MODEL "
                                           "are a, b, cp.";
    // The second constraint is the first times -1, so two constraints carry only one condition.
    // The error names the line where TEST begins, not that of the redundant constraint.
    QTest::newRow("dependent constraints") << model + "TEST: a = b;\n b - a = 0;\n"
                                           << "5: TEST: the 2 constraints are not independent (one follows from the "
                                              "others); drop the redundant one.";
    QTest::newRow("focal without product") << model + "SIMPLE: m | w;\n"
                                           << "5: SIMPLE: the focal predictor \"m\" has no product term with \"w\": its "
                                              "slope does not depend on the moderator. Add the product (\"m*w\") to "
                                              "MODEL.";
    // The model has both x*w and x*m, so the slope of x at a given w still varies with m, and no
    // single number could be reported for it.
    QTest::newRow("slope depends on another") << "MODEL: y ~ m x w x*w x*m;\nSIMPLE: x | w;\n"
                                              << "4: SIMPLE: the slope of \"x\" also depends on \"m\" (term \"x*m\"); "
                                                 "name it after \"|\" too.";
    QTest::newRow("values of no moderator") << model + "SIMPLE: x | w;\n m = 1 2;\n"
                                            << "6: SIMPLE: \"m\" is no moderator of a simple-slope statement (\"x | "
                                               "m;\").";
    QTest::newRow("label without term") << "MODEL: y ~ (a) x;\n"
                                        << "3: MODEL: the label \"(a)\" follows no term; write it after the term it "
                                           "names, as in \"y ~ x1 (a);\".";
}

void TestEngineGenerated::errorsNameFileLineAndField()
{
    QFETCH(QString, commands);
    QFETCH(QString, message);
    const QString imp = _dir.filePath("bad.imp");
    // The short run lengths matter only if a faulty command were accepted: the program would then
    // finish quickly and fail the exit code check.
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\n" + commands + "BURN: 10;\nITERATIONS: 10;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("bad.out")});
    QCOMPARE(r.exitCode, 1);
    // The whole error stream is compared, so a second message or changed wording fails the case as
    // well.
    QCOMPARE(r.err, "ERROR: " + imp + ":" + message + "\n");
}

void TestEngineGenerated::divisorCrossingZeroIsWarned()
{
    // z has no effect on y: its coefficient's draws lie on both sides of 0.
    const QString imp = _dir.filePath("ratio.imp");
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\nMODEL: y ~ x (bx) z (bz);\n"
                   "PARAMETERS:\n  ratio = bx/bz;\n  safe = bz/bx;\n  lg = log(bz + 0.01);\n"
                   "SEED: 3;\nBURN: 100;\nITERATIONS: 400;\n");
    const QString trace = _dir.filePath("ratio");
    const Run r = runZarvo({imp, "--output", _dir.filePath("ratio.out"), "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("ratio.out"));
    const QRegularExpression warning(QRegularExpression::escape(imp)
                                     + ":5: PARAMETERS: the divisor \"bz\" of \"ratio\" crosses zero: (\\d+\\.\\d)% of "
                                       "the draws lie on its other side of 0.");
    const QRegularExpressionMatch m = warning.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out.mid(out.indexOf("WARNING MESSAGES"))));
    // The share is that of the smaller side, so it cannot exceed 50%.
    QVERIFY(m.captured(1).toDouble() > 1.0 && m.captured(1).toDouble() <= 50.0);
    // The share is that of the stored draws after burn-in on the smaller side of 0.
    const int bz = column(readText(trace + "/labels.dat"), "y", "Beta", "z");
    QVERIFY(bz > 0);
    int below = 0, above = 0;
    // Field 0 is the iteration number, and values up to 100 are burn-in. Two chains of 400 kept
    // draws give the 800 required next.
    for (const auto& chain : readDraws(trace, 2))
        for (const QVector<double>& row : chain)
            if (row[0] > 100)
                (row[bz] < 0 ? below : above) += 1;
    QCOMPARE(below + above, 800);
    // The warning prints one decimal, so it may differ by up to 0.05 from the exact share: 123 of
    // 800 draws is 15.375% and prints as 15.4.
    QVERIFY2(std::fabs(m.captured(1).toDouble() - 100.0 * std::min(below, above) / 800.0) <= 0.05 + 1e-9,
             qPrintable(m.captured(1) + " " + QString::number(std::min(below, above))));
    QVERIFY(!out.contains("divisor \"bx\""));
    // Where log is undefined in some draws the quantity has no summary.
    QVERIFY(out.contains(QRegularExpression(":7: PARAMETERS: the argument \"bz \\+ 0.01\" of log in \"lg\" is 0 or "
                                            "below in \\d+\\.\\d% of the draws")));
    // All six summary fields are dashes, not numbers computed from only those draws where the log
    // exists.
    QVERIFY(out.contains(QRegularExpression("\n  lg\\s+-\\s+-\\s+-\\s+-\\s+-\\s+-\n")));
}

void TestEngineGenerated::outfileAndDebug()
{
    QTemporaryDir dir(QDir::tempPath() + "/zarvo out XXXXXX"); // a folder with a blank
    QVERIFY(dir.isValid());
    // The syntax names the data without a folder, so a copy has to lie beside the syntax file.
    QVERIFY(QFile::copy(_data, dir.filePath("med.dat")));
    QVERIFY(QDir(dir.path()).mkpath("res"));
    const QString imp = dir.filePath("o.imp");
    // The model gives no equation for m, which has missing values, so the program has to add one.
    // The debug text must show that added predictor model and its imputation step. SEED is left
    // out, which lets the run line below check the default.
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\nOUTFILE: res/o.out;\nDEBUG: model;\nMODEL: y ~ m x;\n"
                   "BURN: 20;\nITERATIONS: 50;\n");
    Run r = runZarvo({imp});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(dir.filePath("res/o.out"));
    QVERIFY(out.contains("DEBUG: THE MODEL AS BUILT:\n"));
    QVERIFY(out.contains("y ~ 1 + m + x\n        outcome model; normal\n"));
    QVERIFY(out.contains("m ~ 1 + x\n        predictor model added for an incomplete predictor; normal\n"));
    // The steps as the registry plans them, as with clusters.
    QVERIFY(out.contains("  Steps of an iteration, in order (step kind: what it updates):\n"
                         "     1  regression: coefficients of \"y\"\n"
                         "     2  regression: coefficients of \"m\"\n"
                         "     3  normal imputation: missing values of \"m\"\n"));
    QVERIFY(!out.contains("direct draw"));
    QVERIFY(out.contains("Chains: 2, burn-in 20, iterations 50 per chain, seed 12345."));
    // --output wins over OUTFILE.
    QVERIFY(QFile::remove(dir.filePath("res/o.out")));
    // The earlier result was deleted first; without that, the check that OUTFILE's path stays
    // absent would see the old file.
    r = runZarvo({imp, "--output", dir.filePath("other.out")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFile::exists(dir.filePath("other.out")));
    QVERIFY(!QFile::exists(dir.filePath("res/o.out")));
    // A folder that does not exist is named with the OUTFILE line.
    writeText(imp, "DATA: med.dat;\nMISSING: -99;\nOUTFILE: nowhere/o.out;\nMODEL: y ~ m x;\nBURN: 20;\nITERATIONS: 50;\n");
    r = runZarvo({imp});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("ERROR: " + imp + ":3: OUTFILE: cannot write the output file \""
                              + dir.filePath("nowhere/o.out") + "\""),
             qPrintable(r.err));
}

void TestEngineGenerated::chiSquareTail_data()
{
    QTest::addColumn<double>("statistic");
    QTest::addColumn<double>("df");
    QTest::addColumn<double>("tail");
    // df 2: exp(-x/2); df 1: erfc(sqrt(x/2)); df 4: exp(-x/2)(1 + x/2); large df from R's pchisq.
    QTest::newRow("df2") << 5.0 << 2.0 << std::exp(-2.5);
    // The tail is about 7e-66. Computing it as 1 minus the lower probability would give 0 in
    // double precision, so this case requires the upper tail to be computed directly.
    QTest::newRow("df2 far") << 300.0 << 2.0 << std::exp(-150.0);
    QTest::newRow("df1") << 3.841458820694124 << 1.0 << 0.05;
    QTest::newRow("df1 small") << 0.01 << 1.0 << std::erfc(std::sqrt(0.005));
    // With x = 7, x/2 is 3.5, so the factor 1 + x/2 is 4.5.
    QTest::newRow("df4") << 7.0 << 4.0 << std::exp(-3.5) * 4.5;
    QTest::newRow("df10") << 18.30703805327515 << 10.0 << 0.05;
    // The whole distribution lies above 0, so the tail is 1 whatever the degrees of freedom.
    QTest::newRow("zero") << 0.0 << 3.0 << 1.0;
}

void TestEngineGenerated::chiSquareTail()
{
    QFETCH(double, statistic);
    QFETCH(double, df);
    QFETCH(double, tail);
    const double got = zarvo::chiSquareUpperTail(statistic, df);
    // The tolerance is relative, which keeps the check strict for tiny tails; a fixed one of 1e-9
    // would accept 0 for the far case.
    QVERIFY2(std::fabs(got - tail) <= 1e-9 * tail, qPrintable(QString("%1 vs %2").arg(got, 0, 'g', 17).arg(tail, 0, 'g', 17)));
}

// Provides a main function without a GUI application, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file rather than in a
// header.
QTEST_GUILESS_MAIN(TestEngineGenerated)
#include "tst_enginegenerated.moc"
