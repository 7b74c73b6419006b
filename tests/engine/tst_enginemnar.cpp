// Missing not at random: a selection model (DROPOUT) and a pattern-mixture model
// (MISIND) recover the values that generated data whose missingness depends on the
// missing values themselves, where the missing-at-random fit of the same data is
// biased the way the mechanism predicts; and the errors of both commands.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "reports/report.h"

#include <QtTest>

#include <cmath>

namespace {

// Marks a missing value in a column. NaN compares unequal even to itself, so the tests below find
// these rows with std::isnan, not with ==.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Gets the standard normal distribution function from the complementary error function: Phi(x) =
// erfc(-x / sqrt(2)) / 2, so x = 0 gives 0.5 and x = -0.8 about 0.21. Small probabilities in the
// lower tail keep their precision, because nothing is subtracted from 1.
double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// y = 1 + 0.5 x1 + 0.3 x2 + e, e ~ N(0, 1); y missing with probability
// Phi(-1.5 + 0.7 y + 0.3 x2): the larger y, the likelier it is missing.
zarvo::Dataset selectionData(std::uint64_t seed, std::size_t n)
{
    // The draws come in a fixed order for each row: x1, x2, the noise of y, then the uniform for
    // missingness. Adding or reordering a draw changes the whole data set of a given seed, and
    // with it the estimates that the tolerances are checked against.
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"y", "x1", "x2"};
    d.columns.assign(3, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal();
        // The weights keep the variance of x2 at 0.09 + 0.91 = 1 and make its correlation with x1
        // 0.3.
        const double x2 = 0.3 * x1 + std::sqrt(0.91) * rng.normal();
        const double y = 1.0 + 0.5 * x1 + 0.3 * x2 + rng.normal();
        // A uniform draw below p happens with probability p. With x2 = 0, y = 1 gives Phi(-0.8),
        // about 0.21, and y = 3 gives Phi(0.6), about 0.73. The full y must exist before this
        // line, since its own value decides whether it is dropped.
        d.columns[0][i] = rng.uniform() < normalCdf(-1.5 + 0.7 * y + 0.3 * x2) ? nan : y;
        d.columns[1][i] = x1;
        d.columns[2][i] = x2;
    }
    return d;
}

// The cases missing y (probability 0.2 + 0.2 [x1 > 0]) have y = 1 + 0.5 x1 + e
// shifted by -0.8 + 0.4 x1. `marginal` gets the least-squares regression of
// the patterns' expected values on x1 over all cases: what the model calls
// y.marginal.
zarvo::Dataset patternData(std::uint64_t seed, std::size_t n, double marginal[2])
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"y", "x1"};
    d.columns.assign(2, std::vector<double>(n));
    // Running sums for a least-squares line with one predictor, taken over the missing and the
    // observed cases alike.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal();
        const bool missing = rng.uniform() < (x1 > 0 ? 0.4 : 0.2);
        // The observed pattern follows 1 + 0.5 x1 and the missing one 0.2 + 0.9 x1; at x1 = 1
        // these are 1.5 and 1.1.
        const double expected = 1.0 + 0.5 * x1 + (missing ? -0.8 + 0.4 * x1 : 0.0);
        // Noise is drawn for the observed rows alone, so a missing row uses one random number call
        // fewer and the later rows depend on the earlier patterns.
        d.columns[0][i] = missing ? nan : expected + rng.normal();
        d.columns[1][i] = x1;
        sx += x1;
        // Sums the expected value instead of the noisy y, so the marginal truth carries no
        // residual noise. It still depends on the x1 and the patterns drawn for this seed.
        sy += expected;
        sxx += x1 * x1;
        sxy += x1 * expected;
    }
    const double m = static_cast<double>(n);
    // Slope as the centred cross-product over the centred sum of squares. It needs at least two
    // different x1 values, or the divisor is zero.
    marginal[1] = (sxy - sx * sy / m) / (sxx - sx * sx / m);
    // Uses the slope from the line above, so the order matters. For large n the pair comes near an
    // intercept of 0.79 and a slope of 0.56, against 1 and 0.5 in the observed pattern.
    marginal[0] = sy / m - marginal[1] * sx / m;
    return d;
}

// Looks a parameter up by its three labels and summarizes its draws. QVERIFY returns without a
// value and so cannot be used in a function that returns one; an unknown label ends the whole test
// program through qFatal instead.
zarvo::ParameterSummary summary(const fixtures::Fit& f, const std::string& outcome, const std::string& kind,
                                const std::string& detail)
{
    const int p = fixtures::parameter(f.model, outcome, kind, detail);
    // Has to come before the cast below, which would turn a negative index into a huge one.
    if (p < 0)
        qFatal("no parameter %s %s %s", outcome.c_str(), kind.c_str(), detail.c_str());
    return zarvo::summarize(f.result, static_cast<std::size_t>(p));
}

} // namespace

// The recovery tests fit seeded data twice, with and without the missingness model, and measure
// distances from the truth in posterior SDs, so the limits adapt to the precision of each
// parameter. The error tests expect the fit to fail with an exact message.
class TestEngineMnar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void selectionModelRecoversWhereMarIsBiased();
    void patternMixtureRecoversTheGivenShifts();
    void selectionModelsOfTwoVariables();
    // Qt Test pairs this with errors() by name; renaming one of the two alone leaves QFETCH
    // without its columns.
    void errors_data();
    void errors();
};

void TestEngineMnar::init()
{
    // Qt Test calls init() before each test function. The slot is given as a string, which the
    // compiler does not check, so a renamed slot must be renamed here too.
    ZARVO_SPLIT_LONG_RUNS("selectionModelRecoversWhereMarIsBiased");
}

void TestEngineMnar::selectionModelRecoversWhereMarIsBiased()
{
    const zarvo::Dataset d = selectionData(1907, 2000);
    // Both fits use the same settings and data, so a difference between them comes from the
    // DROPOUT line.
    const std::string run = "BURN: 2000; ITERATIONS: 6000; CHAINS: 2; SEED: 71; NIMPS: 2;\n";
    // The syntax lists x2 alone for the missingness of y, yet the truths below include a
    // coefficient of y itself: a selection model has the incomplete variable among its predictors.
    const fixtures::Fit mnar = fixtures::fit("DATA: d;\nMODEL: y ~ x1 x2;\nDROPOUT: y ~ x2;\n" + run, d);
    QVERIFY2(mnar.ok, mnar.error.c_str());
    // The first four rows are the regression that generated y, the last three the coefficients
    // inside normalCdf in selectionData.
    const struct
    {
        const char* outcome;
        const char* kind;
        const char* detail;
        double truth;
    } truths[] = {{"y", "Beta", "Intercept", 1.0},          {"y", "Beta", "x1", 0.5},
                  {"y", "Beta", "x2", 0.3},                 {"y", "Variance", "Residual Var.", 1.0},
                  {"y.missing", "Beta", "Intercept", -1.5}, {"y.missing", "Beta", "y", 0.7},
                  {"y.missing", "Beta", "x2", 0.3}};
    for (const auto& t : truths) {
        const zarvo::ParameterSummary s = summary(mnar, t.outcome, t.kind, t.detail);
        // With an SD of 0.05 the mean may lie up to 0.15 from the truth. A NaN gap fails as well,
        // because its comparison is false.
        const double gap = std::fabs(s.mean - t.truth) / s.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1 %2 %3: mean %4, SD %5, truth %6 (%7 SDs)")
                                           .arg(t.outcome, t.kind, t.detail)
                                           .arg(s.mean).arg(s.sd).arg(t.truth).arg(gap)));
        // The potential scale reduction is near 1 when the chains agree. A mean can land close to
        // the truth before they do, so this is checked separately.
        QVERIFY2(s.psr < 1.1, qPrintable(QString("%1 %2: PSR %3").arg(t.outcome, t.detail).arg(s.psr)));
    }
    // The imputations follow the mechanism: the missing values lie above the observed ones.
    const std::vector<std::vector<double>> set = zarvo::completedData(mnar.model, mnar.result, 0);
    double observed = 0, imputed = 0;
    std::size_t no = 0, ni = 0;
    // The comma expressions count the row and then yield the sum to add to, so one assignment
    // serves both groups.
    for (std::size_t i = 0; i < d.rows(); ++i)
        (std::isnan(d.columns[0][i]) ? (++ni, imputed) : (++no, observed)) += set[0][i];
    // If either group were empty, 0 / 0 would give NaN and the check would fail.
    QVERIFY2(imputed / double(ni) > observed / double(no) + 0.3,
             qPrintable(QString("imputed mean %1, observed mean %2").arg(imputed / double(ni)).arg(observed / double(no))));

    // Fitted as missing at random, the larger values' absence pulls the intercept down.
    const fixtures::Fit mar = fixtures::fit("DATA: d;\nMODEL: y ~ x1 x2;\n" + run, d);
    QVERIFY2(mar.ok, mar.error.c_str());
    const zarvo::ParameterSummary s = summary(mar, "y", "Beta", "Intercept");
    // The gap is signed, so only an intercept that is too low passes: a mean of 0.8 with SD 0.03
    // gives 6.7. This shows that the data really need the selection model.
    QVERIFY2((1.0 - s.mean) / s.sd > 4.0, qPrintable(QString("MAR intercept %1, SD %2").arg(s.mean).arg(s.sd)));
}

void TestEngineMnar::patternMixtureRecoversTheGivenShifts()
{
    // Filled by patternData on the next line, before the table of truths reads it.
    double marginal[2];
    const zarvo::Dataset d = patternData(1908, 3000, marginal);
    const std::string run = "BURN: 500; ITERATIONS: 3000; CHAINS: 2; SEED: 72; NIMPS: 2;\n";
    // The shifts are the generator's own -0.8 and 0.4. They are given, not estimated, so other
    // numbers here would move y.marginal away from its truth.
    const fixtures::Fit f = fixtures::fit("DATA: d;\nMODEL: y ~ x1;\nMISIND: y; intercept = -0.8; x1 = 0.4;\n" + run, d);
    QVERIFY2(f.ok, f.error.c_str());
    // The "y" rows describe the cases with y observed, the "y.marginal" rows the mixture of both
    // patterns.
    const struct
    {
        const char* outcome;
        const char* detail;
        double truth;
    } truths[] = {{"y", "Intercept", 1.0},
                  {"y", "x1", 0.5},
                  {"y.marginal", "Intercept", marginal[0]},
                  {"y.marginal", "x1", marginal[1]}};
    for (const auto& t : truths) {
        const zarvo::ParameterSummary s = summary(f, t.outcome, "Beta", t.detail);
        const double gap = std::fabs(s.mean - t.truth) / s.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1 %2: mean %3, SD %4, truth %5 (%6 SDs)")
                                           .arg(t.outcome, t.detail).arg(s.mean).arg(s.sd).arg(t.truth).arg(gap)));
    }
    // The missing cases are imputed from their own pattern's regression.
    const std::vector<std::vector<double>> set = zarvo::completedData(f.model, f.result, 1);
    double residual = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < d.rows(); ++i)
        if (std::isnan(d.columns[0][i])) {
            // 0.2 = 1 - 0.8 and 0.9 = 0.5 + 0.4, the line of the missing pattern in patternData.
            residual += set[0][i] - (0.2 + 0.9 * d.columns[1][i]);
            ++k;
        }
    // About 900 imputed values with unit noise have a mean with a standard error near 0.03, so
    // 0.15 leaves room for chance. Imputing from the observed pattern's line would give a mean
    // near 0.7.
    QVERIFY2(std::fabs(residual / double(k)) < 0.15, qPrintable(QString("mean residual %1").arg(residual / double(k))));

    // Missing at random, the observed cases' regression stands for all: the marginal slope is missed.
    const fixtures::Fit mar = fixtures::fit("DATA: d;\nMODEL: y ~ x1;\n" + run, d);
    QVERIFY2(mar.ok, mar.error.c_str());
    const zarvo::ParameterSummary s = summary(mar, "y", "Beta", "Intercept");
    // Signed the other way from the selection test: here the intercept must come out too high,
    // near 1 against a marginal value near 0.8.
    QVERIFY2((s.mean - marginal[0]) / s.sd > 4.0,
             qPrintable(QString("MAR intercept %1, SD %2, marginal %3").arg(s.mean).arg(s.sd).arg(marginal[0])));
}

void TestEngineMnar::selectionModelsOfTwoVariables()
{
    // An outcome and an incomplete predictor, each with its own missingness model:
    // both indicators are modelled, and every missing value is imputed.
    const zarvo::Dataset d = fixtures::simulate(6, 400, fixtures::Truth(), 0.3, 0.3);
    // One DROPOUT command holds two equations, and x3 enters the second although MODEL does not
    // use it.
    const fixtures::Fit f =
        fixtures::fit("DATA: d;\nMODEL: y ~ x1 x2;\nDROPOUT: y ~ x2;\n  x1 ~ x3;\nBURN: 200; ITERATIONS: 400; NIMPS: 2;", d);
    QVERIFY2(f.ok, f.error.c_str());
    // This short run is checked for the presence of its parameters, not for their values.
    for (const char* outcome : {"y.missing", "x1.missing"})
        QVERIFY(fixtures::parameter(f.model, outcome, "Beta", "Intercept") >= 0);
    QVERIFY(fixtures::parameter(f.model, "y.missing", "Beta", "y") >= 0);
    QVERIFY(fixtures::parameter(f.model, "x1.missing", "Beta", "x1") >= 0);
    QVERIFY(fixtures::parameter(f.model, "x1.missing", "Beta", "x3") >= 0);
    // A non-negative entry means that the variable has a missingness equation.
    QCOMPARE(f.model.dropoutEquation[0] >= 0 && f.model.dropoutEquation[1] >= 0, true);
    const std::vector<std::vector<double>> set = zarvo::completedData(f.model, f.result, 1);
    for (std::size_t v = 0; v < 2; ++v)
        for (double x : set[v])
            QVERIFY(std::isfinite(x));
}

void TestEngineMnar::errors_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("error");
    const QString model = "DATA: d;\nMODEL: y ~ x1 x2;\n";
    QTest::newRow("no missing values") << model + "DROPOUT: x2 ~ x1;"
                                       << "ERROR: test.imp:3: DROPOUT: \"x2\" has no missing values, so there is no "
                                          "missingness to model.";
    QTest::newRow("not a variable") << model + "DROPOUT: y ~ x1;\n  z ~ x2;"
                                    << "ERROR: test.imp:4: DROPOUT: \"z\" is not a variable of the data.";
    QTest::newRow("a predictor that is not a variable") << model + "DROPOUT: y ~ w;"
                                                        << "ERROR: test.imp:3: DROPOUT: \"w\" is not a variable of the data.";
    QTest::newRow("not in the model") << "DATA: d;\nMODEL: x3 ~ x2;\nDROPOUT: x1;"
                                      << "ERROR: test.imp:3: DROPOUT: \"x1\" is not a variable of MODEL; a missingness "
                                         "model is for a variable the model uses.";
    QTest::newRow("twice") << model + "DROPOUT: y ~ x1;\n y ~ x2;"
                           << "ERROR: test.imp:4: DROPOUT: \"y\" has a second missingness model (first on line 3).";
    QTest::newRow("categorical") << model + "ORDINAL: y;\nDROPOUT: y;"
                                 << "ERROR: test.imp:4: DROPOUT: \"y\" is categorical; missingness models of categorical "
                                    "variables are not supported yet.";
    QTest::newRow("categorical, with clusters") << model + "CLUSTERID: x3;\nORDINAL: y;\nDROPOUT: y;"
                                                << "ERROR: test.imp:5: DROPOUT: \"y\" is categorical; missingness models "
                                                   "of categorical variables are not supported yet.";
    QTest::newRow("random slopes") << model + "DROPOUT: y ~ x1 | x1;"
                                   << "ERROR: test.imp:3: DROPOUT: random slopes (after \"|\") belong in MODEL, found \"y ~ "
                                      "x1 | x1\".";
    QTest::newRow("both models") << model + "DROPOUT: y;\nMISIND: y; intercept = 0;"
                                 << "ERROR: test.imp:4: MISIND: \"y\" has a missingness model already; give it either a "
                                    "selection model (DROPOUT) or a pattern-mixture model (MISIND).";
    // A shift that is absent has no line of its own, so the message points to the MISIND command.
    QTest::newRow("no intercept shift") << model + "MISIND: y;\n  x1 = 0.2;"
                                        << "ERROR: test.imp:3: MISIND: give the shift of the intercept of the cases missing "
                                           "\"y\" (\"intercept = -0.5;\"): the data cannot estimate it, and 0 is the "
                                           "missing-at-random assumption.";
    QTest::newRow("a shift that is not a number") << model + "MISIND: y;\n  intercept = low;"
                                                  << "ERROR: test.imp:4: MISIND: expected \"intercept = number;\" or "
                                                     "\"predictor = number;\" (the shift of the missing cases' intercept "
                                                     "or slope), found \"intercept = low\".";
    QTest::newRow("slope of a non-predictor") << model + "MISIND: y; intercept = 0.5;\n  x3 = 0.2;"
                                              << "ERROR: test.imp:4: MISIND: \"x3\" is not a predictor of \"y\" in MODEL, "
                                                 "so its slope cannot be shifted.";
    QTest::newRow("a predictor without an equation") << model + "MISIND: x1; intercept = 0.5;"
                                                     << "ERROR: test.imp:3: MISIND: \"x1\" has no equation in MODEL; the "
                                                        "pattern-mixture model shifts the regression of an incomplete "
                                                        "outcome.";
    // The SD 1.29183 comes from the data simulated in errors(); another seed, size or truth there
    // changes this text and the next row's.
    QTest::newRow("an absurd intercept shift") << model + "MISIND: y;\n  intercept = 1e300;"
                                               << "ERROR: test.imp:3: MISIND: the shift 1e+300 of the intercept moves the "
                                                  "missing cases of \"y\" by up to 1e+300, over a million times the standard "
                                                  "deviation of its observed values (1.29183); give the shift in \"y\"'s units.";
    // A slope shift is multiplied by the predictor, so 1e12 reaches 2.58947e+12 here, while the
    // intercept shift above counts at its own size.
    QTest::newRow("an absurd slope shift") << model + "MISIND: y; intercept = 0.5;\n  x2 = -1e12;"
                                           << "ERROR: test.imp:4: MISIND: the shift -1e+12 of the slope of \"x2\" moves the "
                                              "missing cases of \"y\" by up to 2.58947e+12, over a million times the standard "
                                              "deviation of its observed values (1.29183); give the shift in \"y\"'s units.";
    QTest::newRow("an outcome that predicts") << "DATA: d;\nMODEL: x3 ~ y;\n y ~ x2;\nMISIND: y; intercept = 0.5;"
                                              << "ERROR: test.imp:4: MISIND: \"y\" predicts \"x3\"; a pattern-mixture "
                                                 "model of a variable that predicts others is not supported yet (a "
                                                 "selection model, DROPOUT, is).";
}

void TestEngineMnar::errors()
{
    QFETCH(QString, syntax);
    QFETCH(QString, error);
    // y and x1 incomplete, x2 and x3 complete.
    const zarvo::Dataset d = fixtures::simulate(5, 200, fixtures::Truth(), 0.3, 0.2);
    const fixtures::Fit f = fixtures::fit(syntax.toStdString(), d);
    QVERIFY(!f.ok);
    // Compares the whole message, so a change of wording, line number or quoting in the engine has
    // to be repeated in the table.
    QCOMPARE(QString::fromStdString(f.error), error);
}

QTEST_GUILESS_MAIN(TestEngineMnar)
#include "tst_enginemnar.moc"
