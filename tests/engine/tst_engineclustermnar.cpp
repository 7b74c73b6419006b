// Missing not at random with CLUSTERID: a selection model (DROPOUT) whose indicator's
// probit equation has a random intercept, and a pattern-mixture model (MISIND) whose
// fixed shifts reach the imputations, recover the values that generated clustered data
// (fixed seeds, tolerances in posterior SDs); input they cannot fit is refused with the
// file, line and field.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <QtTest>

#include <cmath>

namespace {

using fixtures::Fit;
using fixtures::fitClusters;

// Stands for a missing cell in the generated data. NaN never compares equal to itself, so the
// checks below find gaps with std::isnan, not with ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Uses Phi(x) = erfc(-x / sqrt(2)) / 2, which keeps its precision for very negative x, where 1 +
// erf would cancel. For x = 0 it gives 0.5 * erfc(0) = 0.5.
double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// J clusters of 10 rows: y = 1 + 0.5 x + 0.3 w + u + e, sd(u) = 0.6, sd(e) = 1.
// Selection: y missing with probability Phi(-1 + 0.6 y + 0.3 x + v), sd(v) = 0.4.
// Pattern mixture: y missing with probability 0.2 + 0.2 [x > 0], and then shifted by
// -0.8 + 0.4 x (`truth` keeps every row's value).
zarvo::Dataset simulate(std::uint64_t seed, int clusters, bool selection, std::vector<double>& truth)
{
    // All draws come from this one generator in a fixed order, so adding, removing or reordering a
    // draw changes the whole dataset behind a seed.
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "w"};
    d.columns.assign(4, {});
    truth.clear();
    for (int j = 0; j < clusters; ++j) {
        const double w = rng.normal(), u = 0.6 * rng.normal(), v = 0.4 * rng.normal();
        for (int i = 0; i < 10; ++i) {
            const double x = rng.normal();
            double y = 1.0 + 0.5 * x + 0.3 * w + u + rng.normal();
            bool missing = false;
            if (selection) {
                // The probability depends on y itself, which is then hidden: that makes the gaps
                // not at random. With y = 1, x = 0 and v = 0 it is Phi(-0.4), about 0.34.
                missing = rng.uniform() < normalCdf(-1.0 + 0.6 * y + 0.3 * x + v);
            } else {
                missing = rng.uniform() < (x > 0 ? 0.4 : 0.2);
                // The shift follows the missingness draw and precedes the push to `truth`, so
                // `truth` holds the shifted value. A missing row with x = 1 moves by -0.4; an
                // observed row keeps its y.
                y += missing ? -0.8 + 0.4 * x : 0.0;
            }
            truth.push_back(y);
            // Ids run 1, 4, 7 and so on: distinct, but not usable as cluster indices.
            d.columns[0].push_back(3 * j + 1);
            d.columns[1].push_back(missing ? nan : y);
            d.columns[2].push_back(x);
            d.columns[3].push_back(w);
        }
    }
    return d;
}

} // namespace

class TestEngineClusterMnar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row of one.
    void init();
    void selectionModelRecovers();
    void patternMixtureShiftsTheImputations();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineClusterMnar::init()
{
    // The slots are named by strings here, so renaming one means changing this line too.
    ZARVO_SPLIT_LONG_RUNS("selectionModelRecovers", "patternMixtureShiftsTheImputations");
}

void TestEngineClusterMnar::selectionModelRecovers()
{
    std::vector<double> truth;
    const zarvo::Dataset data = simulate(71, 150, true, truth);
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\nDROPOUT: y ~ x;\nSEED: 3;\nBURN: 1000;\n"
                      "ITERATIONS: 3000;\n",
                      data);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // The true values repeat the constants in simulate() and must change with them. Variances are
    // squared SDs: 0.6 gives 0.36 and 0.4 gives 0.16.
    const struct
    {
        const char *outcome, *kind, *detail;
        double truth;
    } checks[] = {{"y", "Beta", "Intercept", 1.0},
                  {"y", "Beta", "x", 0.5},
                  {"y", "Beta", "w", 0.3},
                  {"y", "Variance", "L2 Intercept (i)", 0.36},
                  {"y", "Variance", "Residual Var.", 1.0},
                  {"y.missing", "Beta", "Intercept", -1.0},
                  {"y.missing", "Beta", "y", 0.6},
                  {"y.missing", "Beta", "x", 0.3},
                  {"y.missing", "Variance", "L2 Intercept (i)", 0.16}};
    for (const auto& c : checks) {
        const int p = fixtures::parameter(saved, c.outcome, c.kind, c.detail);
        // A label that is not found gives -1, which the cast to std::size_t below would turn into
        // a huge index.
        QVERIFY2(p >= 0, c.detail);
        const zarvo::ParameterSummary s = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        // The distance is in posterior SDs: a mean of 0.66 with SD 0.04 against 0.6 gives 1.5 and
        // passes. A wider posterior therefore loosens the check.
        const double gap = std::fabs(s.mean - c.truth) / s.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1 %2 %3: mean %4, SD %5").arg(c.outcome, c.kind, c.detail).arg(s.mean).arg(s.sd)));
        // A potential scale reduction near 1 means the chains agree; without this check a mean
        // could land near the truth before the chains have converged.
        QVERIFY2(s.psr < 1.1, qPrintable(QString("%1 %2: PSR %3").arg(c.outcome, c.detail).arg(s.psr)));
    }
    // No threshold: the indicator's location is its intercept, as without clusters.
    QCOMPARE(fixtures::parameter(saved, "y.missing", "Threshold", "Th 1"), -1);
}

void TestEngineClusterMnar::patternMixtureShiftsTheImputations()
{
    std::vector<double> truth;
    const zarvo::Dataset data = simulate(72, 120, false, truth);
    // The MISIND shifts are the ones simulate() applies. They are given to the model, so the
    // coefficients checked below are those of the observed pattern, with intercept 1.0 and not a
    // value pulled down by the shift.
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\nMISIND: y;\nintercept = -0.8;\nx = 0.4;\n"
                      "SEED: 4;\nBURN: 300;\nITERATIONS: 1000;\nNIMPS: 5;\n",
                      data);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // The observed pattern's regression, and the missing cases' imputations around
    // their own (shifted) values: without the shifts they would sit about 0.7 higher.
    for (const auto& [detail, value] : {std::pair<const char*, double>{"Intercept", 1.0}, {"x", 0.5}, {"w", 0.3}}) {
        const int p = fixtures::parameter(saved, "y", "Beta", detail);
        QVERIFY(p >= 0);
        const zarvo::ParameterSummary s = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        QVERIFY2(std::fabs(s.mean - value) < 3.0 * s.sd, qPrintable(QString("%1: %2 (SD %3)").arg(detail).arg(s.mean).arg(s.sd)));
    }
    QVERIFY(fixtures::parameter(saved, "y.marginal", "Beta", "x") >= 0);
    double gap = 0.0, count = 0.0;
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        // The set is indexed by variable first, then by row, with rows in the order of `data` and
        // `truth`.
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
        QCOMPARE(set.size(), std::size_t(5)); // id y x w y.missing
        for (std::size_t i = 0; i < data.rows(); ++i) {
            QCOMPARE(set[4][i], std::isnan(data.columns[1][i]) ? 1.0 : 0.0);
            if (std::isnan(data.columns[1][i])) {
                // Differences keep their sign, so random scatter of the imputations around the
                // true values averages out and a systematic offset remains.
                gap += set[1][i] - truth[i];
                ++count;
            } else {
                QCOMPARE(set[1][i], data.columns[1][i]);
            }
        }
    }
    // The count runs over all imputed sets: 1200 rows, about 30% missing, times 5 is near 1800.
    // The bound also rules out a division by zero below.
    QVERIFY(count > 1000);
    // With missingness 0.4 for x > 0 and 0.2 otherwise, two thirds of the missing rows have x > 0,
    // so their mean x is about 0.27 and their mean shift -0.8 + 0.4 * 0.27, about -0.69.
    // Imputations that ignored it would miss the 0.2 bound clearly.
    QVERIFY2(std::fabs(gap / count) < 0.2, qPrintable(QString("imputed minus true values: %1 on average").arg(gap / count)));
}

void TestEngineClusterMnar::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    // Six clusters of three; w is constant within each cluster, y and w have gaps.
    QString rows = "id y x w v\n";
    // y is missing in the second row of clusters 11, 13 and 15, w in the whole of cluster 12, and
    // v in the last row of cluster 14.
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4 %5\n")
                        .arg(10 + j)
                        .arg(i == 1 && j % 2 ? QString(".") : QString::number((i * 3 + j) % 5))
                        .arg((i * 7 + j) % 5)
                        .arg(j == 2 ? QString(".") : QString::number(j % 3))
                        .arg(i == 2 && j == 4 ? QString(".") : QString::number((i + 2 * j) % 4));
    const QString head = "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\n";
    QTest::newRow("selection model of a level-2 variable")
        << head + "DROPOUT: w;\n" << rows
        << "ERROR: test.imp:4: DROPOUT: \"w\" is a level-2 variable (constant within its clusters); missingness models "
           "with CLUSTERID are for level-1 variables.";
    QTest::newRow("nominal predictor of the selection model only")
        << head + "NOMINAL: v;\nDROPOUT: y ~ v;\n" << rows
        << "ERROR: test.imp:4: NOMINAL: \"v\" predicts a missingness model; nominal predictors are not supported "
           "together with CLUSTERID yet.";
    QTest::newRow("selection model of a variable outside MODEL")
        << head + "DROPOUT: v;\n" << rows
        << "ERROR: test.imp:4: DROPOUT: \"v\" is not a variable of MODEL; a missingness model is for a variable the "
           "model uses.";
    // This case has its own MODEL because y must be incomplete and used by the model, yet only as
    // a predictor.
    QTest::newRow("pattern mixture of a predictor")
        << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: v ~ y x;\nMISIND: y;\nintercept = 1;\n" << rows
        << "ERROR: test.imp:4: MISIND: \"y\" has no equation in MODEL; the pattern-mixture model shifts the regression "
           "of an incomplete outcome.";
    QTest::newRow("pattern shift of a term not in the equation")
        << head + "MISIND: y;\nintercept = 1;\nv = 2;\n" << rows
        << "ERROR: test.imp:6: MISIND: \"v\" is not a predictor of \"y\" in MODEL, so its slope cannot be shifted.";
    // The SD in the message comes from the rows above: 15 observed y values with sum 26 and sum of
    // squares 74 give (74 - 26 * 26 / 15) / 14 = 2.0667, whose root is 1.43759. Changing the y
    // values changes this text.
    QTest::newRow("pattern shift far beyond the data")
        << head + "MISIND: y;\nintercept = 1e300;\n" << rows
        << "ERROR: test.imp:4: MISIND: the shift 1e+300 of the intercept moves the missing cases of \"y\" by up to "
           "1e+300, over a million times the standard deviation of its observed values (1.43759); give the shift in "
           "\"y\"'s units.";
    // Only the header is replaced, so the fifth column keeps its values under the clashing name.
    QTest::newRow("indicator's name taken")
        << head + "DROPOUT: y;\n" << QString(rows).replace("id y x w v\n", "id y x w y.missing\n")
        << "ERROR: test.imp:4: DROPOUT: the data have a variable \"y.missing\", the name of \"y\"'s missingness "
           "indicator; rename it.";
    QTest::newRow("two missingness models")
        << head + "DROPOUT: y;\nMISIND: y;\nintercept = 1;\n" << rows
        << "ERROR: test.imp:5: MISIND: \"y\" has a missingness model already; give it either a selection model "
           "(DROPOUT) or a pattern-mixture model (MISIND).";
}

void TestEngineClusterMnar::badInputFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, message);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    // Each syntax must parse, so the expected refusal has to come from reading the data or
    // building the model.
    QVERIFY2(zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error), error.c_str());
    zarvo::Dataset d;
    zarvo::Model model;
    // The model is built only if the data were read, so `error` holds the message of the step that
    // failed.
    const bool ok = zarvo::readDataText(data.toStdString(), "d.dat", {}, d, error)
                    && zarvo::buildMultilevelModel(syntaxSpec, d, "d.dat", model, error);
    QVERIFY(!ok);
    // The whole text is compared, so rewording a message means updating its row in the table.
    QCOMPARE(QString::fromStdString(error), message);
}

QTEST_APPLESS_MAIN(TestEngineClusterMnar)
#include "tst_engineclustermnar.moc"
