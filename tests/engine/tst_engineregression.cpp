// The sampler against references: least squares on complete data, recovery
// of generating values under missingness at random, product terms with a
// missing predictor, reproducibility and imputations.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "reports/report.h"

#include <Eigen/Dense>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace zarvo;
using fixtures::Truth;

namespace {

std::string syntax(const std::string& model, int burn, int iterations, std::uint64_t seed, const std::string& extra = "")
{
    return "DATA: d.dat;\nMODEL: " + model + ";\nBURN: " + std::to_string(burn) + ";\nITERATIONS: "
           + std::to_string(iterations) + ";\nSEED: " + std::to_string(seed) + ";\n" + extra;
}

// 99% central posterior interval from the pooled draws.
bool inInterval(const McmcResult& r, int parameter, double value, QString& why)
{
    std::vector<double> pooled;
    for (int c = 0; c < r.chains; ++c) {
        const Series s = r.sampled(c, static_cast<std::size_t>(parameter));
        for (std::size_t i = 0; i < s.count; ++i)
            pooled.push_back(s[i]);
    }
    std::sort(pooled.begin(), pooled.end());
    const double lo = quantileSorted(pooled, 0.005), hi = quantileSorted(pooled, 0.995);
    why = QString("parameter %1: %2 outside [%3, %4]").arg(parameter + 1).arg(value).arg(lo).arg(hi);
    return lo <= value && value <= hi;
}

} // namespace

class TestEngineRegression : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void matchesLeastSquaresOnCompleteData_data();
    void matchesLeastSquaresOnCompleteData();
    void recoversGeneratingValuesWithMissingData_data();
    void recoversGeneratingValuesWithMissingData();
    void automaticModelConditionsOnEveryOtherPredictor_data();
    void automaticModelConditionsOnEveryOtherPredictor();
    void productTermWithMissingPredictor_data();
    void productTermWithMissingPredictor();
    void squaredTermTakesMetropolisSteps();
    void sameSeedSameDrawsWhateverThreads();
    void imputationsNeverChangeTheDraws();
    void burnInPsrFollowsTheSecondHalf();
    void imputationsAreSpreadOverChains();
    void collinearPredictorsAreAnError();
};

void TestEngineRegression::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversGeneratingValuesWithMissingData", "productTermWithMissingPredictor", "automaticModelConditionsOnEveryOtherPredictor");
}

void TestEngineRegression::matchesLeastSquaresOnCompleteData_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("seed");
    QTest::addColumn<double>("yShift"); // added to y
    QTest::addColumn<double>("xShift"); // added to x1 and x3
    QTest::newRow("n 60") << 60 << 1 << 0.0 << 0.0;
    QTest::newRow("n 250") << 250 << 2 << 0.0 << 0.0;
    QTest::newRow("n 2000") << 2000 << 3 << 0.0 << 0.0;
    // Far from zero: raw sums of squares lose every digit that matters.
    QTest::newRow("y + 1e8, x + 1e6") << 250 << 2 << 1e8 << 1e6;
}

void TestEngineRegression::matchesLeastSquaresOnCompleteData()
{
    QFETCH(int, n);
    QFETCH(int, seed);
    QFETCH(double, yShift);
    QFETCH(double, xShift);
    const Dataset data = fixtures::simulate(static_cast<std::uint64_t>(seed), static_cast<std::size_t>(n), Truth());
    Dataset shifted = data;
    for (double& v : shifted.columns[0])
        v += yShift;
    for (std::size_t c : {1u, 3u})
        for (double& v : shifted.columns[c])
            v += xShift;
    const fixtures::Fit f = fixtures::fit(syntax("y ~ x1 x2 x3", 200, 20000, 5), shifted);
    QVERIFY2(f.ok, f.error.c_str());

    // Reference: ordinary least squares on the unshifted data (where the
    // normal equations are well conditioned), carried over to the shifted
    // data exactly: the slopes stay, the intercept moves.
    Eigen::MatrixXd x(n, 4);
    Eigen::VectorXd y(n);
    for (int i = 0; i < n; ++i) {
        x(i, 0) = 1.0;
        for (int c = 1; c < 4; ++c)
            x(i, c) = data.columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
        y(i) = data.columns[0][static_cast<std::size_t>(i)];
    }
    Eigen::MatrixXd xtxInv = (x.transpose() * x).inverse();
    Eigen::VectorXd bhat = xtxInv * x.transpose() * y;
    const double rss = (y - x * bhat).squaredNorm();
    const double s2 = rss / (n - 4);
    Eigen::MatrixXd move = Eigen::MatrixXd::Identity(4, 4);
    move(0, 1) = -xShift;
    move(0, 3) = -xShift;
    bhat = move * bhat;
    bhat(0) += yShift;
    xtxInv = move * xtxInv * move.transpose();

    const char* names[] = {"Intercept", "x1", "x2", "x3"};
    for (int c = 0; c < 4; ++c) {
        const int p = fixtures::parameter(f.model, "y", "Beta", names[c]);
        QVERIFY(p >= 0);
        const ParameterSummary s = summarize(f.result, static_cast<std::size_t>(p));
        const double se = std::sqrt(s2 * xtxInv(c, c));
        const double mcError = s.sd / std::sqrt(s.ess);
        QVERIFY2(std::fabs(s.mean - bhat(c)) < 4.0 * mcError,
                 qPrintable(QString("%1: mean %2, OLS %3, MC error %4").arg(names[c]).arg(s.mean).arg(bhat(c)).arg(mcError)));
        QVERIFY2(std::fabs(s.sd / se - 1.0) < 0.05,
                 qPrintable(QString("%1: sd %2, SE %3").arg(names[c]).arg(s.sd).arg(se)));
        QVERIFY(s.ess > 30000); // direct draws: nearly independent
    }
    // Residual variance: inverse gamma((n - p)/2, RSS/2) has mean RSS/(n - p - 2).
    const ParameterSummary v = summarize(f.result, static_cast<std::size_t>(fixtures::parameter(f.model, "y", "Variance", "Residual Var.")));
    QVERIFY2(std::fabs(v.mean - rss / (n - 6)) < 4.0 * v.sd / std::sqrt(v.ess), qPrintable(QString::number(v.mean)));
    // R2 draws stay in [0, 1] and centre near the sample R2.
    const ParameterSummary r2 = summarize(f.result, static_cast<std::size_t>(fixtures::parameter(f.model, "y", "R2", "Coefficients")));
    const double sampleR2 = 1.0 - rss / (y.array() - y.mean()).square().sum();
    QVERIFY2(std::fabs(r2.median - sampleR2) < 2.0 * r2.sd, qPrintable(QString("%1 vs %2").arg(r2.median).arg(sampleR2)));
}

void TestEngineRegression::recoversGeneratingValuesWithMissingData_data()
{
    QTest::addColumn<int>("seed");
    QTest::newRow("seed 11") << 11;
    QTest::newRow("seed 12") << 12;
    QTest::newRow("seed 13") << 13;
    QTest::newRow("seed 14") << 14;
}

void TestEngineRegression::recoversGeneratingValuesWithMissingData()
{
    QFETCH(int, seed);
    const Truth t;
    const Dataset data = fixtures::simulate(static_cast<std::uint64_t>(seed), 2000, t, 0.3, 0.2);
    const fixtures::Fit f = fixtures::fit(syntax("y ~ x1 x2 x3", 500, 4000, static_cast<std::uint64_t>(seed) * 7), data);
    QVERIFY2(f.ok, f.error.c_str());
    QCOMPARE(f.model.missingPredictors, std::vector<int>{1});
    QVERIFY(f.result.acceptance.empty()); // every conditional is normal

    struct Check
    {
        const char *outcome, *kind, *detail;
        double value;
    };
    // x1 given x2 and x3: x3 = 0.4 x1 + e, so x1 | x3 has slope 0.4 and
    // residual variance 0.84; x2 is independent.
    const Check checks[] = {{"y", "Beta", "Intercept", t.b0},         {"y", "Beta", "x1", t.b1},
                            {"y", "Beta", "x2", t.b2},                {"y", "Beta", "x3", t.b3},
                            {"y", "Variance", "Residual Var.", 1.0},  {"x1", "Beta", "Intercept", 0.0},
                            {"x1", "Beta", "x2", 0.0},                {"x1", "Beta", "x3", 0.4},
                            {"x1", "Variance", "Residual Var.", 0.84}};
    for (const Check& c : checks) {
        const int p = fixtures::parameter(f.model, c.outcome, c.kind, c.detail);
        QVERIFY(p >= 0);
        QString why;
        QVERIFY2(inInterval(f.result, p, c.value, why), qPrintable(why));
        const ParameterSummary s = summarize(f.result, static_cast<std::size_t>(p));
        QVERIFY2(s.psr < 1.05, qPrintable(QString("PSR %1").arg(s.psr)));
    }
}

void TestEngineRegression::automaticModelConditionsOnEveryOtherPredictor_data()
{
    // Each shape has an incomplete predictor x1 without an equation whose
    // relative has an equation of its own, and x1 missing at random given
    // that relative (or the outcome). An automatic model that leaves the
    // relative out assumes x1 independent of it and biases both effects by
    // about ten posterior SDs.
    QTest::addColumn<bool>("relativeIncomplete");
    // Mediation, y ~ m x1; m ~ x: m complete; x1 missing given m.
    QTest::newRow("complete mediator") << false;
    // The same with m incomplete too (its own equation); x1 missing given y.
    QTest::newRow("incomplete mediator") << true;
}

void TestEngineRegression::automaticModelConditionsOnEveryOtherPredictor()
{
    QFETCH(bool, relativeIncomplete);
    // x -> m -> x1, y = 0.5 m + 0.5 x1 + e.
    Rng rng(2024);
    Dataset d;
    d.names = {"y", "m", "x1", "x"};
    const std::size_t n = 5000;
    d.columns.assign(4, std::vector<double>(n));
    const double nan = std::nan("");
    for (std::size_t i = 0; i < n; ++i) {
        const double x = rng.normal();
        const double m = 0.6 * x + rng.normal();
        const double x1 = 0.6 * m + 0.8 * rng.normal();
        const double y = 0.5 * m + 0.5 * x1 + rng.normal();
        const double u = rng.uniform(), w = rng.uniform();
        d.columns[0][i] = y;
        d.columns[3][i] = x;
        if (relativeIncomplete) {
            d.columns[1][i] = w < 0.2 ? nan : m;
            d.columns[2][i] = u < (y > 0 ? 0.5 : 0.18) ? nan : x1;
        } else {
            d.columns[1][i] = m;
            d.columns[2][i] = u < (m > 0 ? 0.5 : 0.18) ? nan : x1;
        }
    }
    const fixtures::Fit f = fixtures::fit(syntax("y ~ m x1; m ~ x", 500, 3000, 5), d);
    QVERIFY2(f.ok, f.error.c_str());

    // The automatic model of x1 names the relative and x.
    const Equation& last = f.model.equations.back();
    QVERIFY(last.automatic);
    QCOMPARE(last.outcome, 2);
    QStringList terms;
    for (const Term& t : last.terms)
        terms << QString::fromStdString(t.name);
    QCOMPARE(terms.join(' '), QString("m x"));
    QVERIFY(modelInformationSection(f.model).find("x1 ~ Intercept m x    (added for an incomplete predictor)")
            != std::string::npos);

    for (const char* name : {"m", "x1"}) {
        const int p = fixtures::parameter(f.model, "y", "Beta", name);
        QVERIFY(p >= 0);
        const ParameterSummary s = summarize(f.result, static_cast<std::size_t>(p));
        QVERIFY2(std::fabs(s.mean - 0.5) < 3.0 * s.sd,
                 qPrintable(QString("%1: %2 (SD %3), truth 0.5").arg(name).arg(s.mean).arg(s.sd)));
        QVERIFY2(s.psr < 1.05, qPrintable(QString("PSR %1").arg(s.psr)));
    }
}

void TestEngineRegression::productTermWithMissingPredictor_data()
{
    QTest::addColumn<int>("seed");
    QTest::newRow("seed 21") << 21;
    QTest::newRow("seed 22") << 22;
    QTest::newRow("seed 23") << 23;
}

void TestEngineRegression::productTermWithMissingPredictor()
{
    QFETCH(int, seed);
    Truth t;
    t.b4 = 0.4;
    const Dataset data = fixtures::simulate(static_cast<std::uint64_t>(seed), 1500, t, 0.1, 0.25);
    const fixtures::Fit f = fixtures::fit(syntax("y ~ x1 x2 x3 x1*x2", 1000, 4000, static_cast<std::uint64_t>(seed)), data);
    QVERIFY2(f.ok, f.error.c_str());

    const std::pair<const char*, double> checks[] = {{"Intercept", t.b0}, {"x1", t.b1}, {"x2", t.b2}, {"x3", t.b3},
                                                     {"x1*x2", t.b4}};
    for (const auto& c : checks) {
        const int p = fixtures::parameter(f.model, "y", "Beta", c.first);
        QVERIFY(p >= 0);
        QString why;
        QVERIFY2(inInterval(f.result, p, c.second, why), qPrintable(why));
    }
    QString why;
    QVERIFY2(inInterval(f.result, fixtures::parameter(f.model, "y", "Variance", "Residual Var."), t.residualVar, why),
             qPrintable(why));

    // x1 enters a product with x2, which is linear in x1: its missing
    // values are drawn directly from their normal full conditional.
    QVERIFY(f.result.acceptance.empty());
}

void TestEngineRegression::squaredTermTakesMetropolisSteps()
{
    // y = ... + 0.3 x1^2: a term holding x1 twice is not linear in x1, so
    // its missing values take tuned Metropolis-Hastings steps.
    Rng rng(31);
    Dataset d;
    d.names = {"y", "x1", "x2"};
    const std::size_t n = 1500;
    d.columns.assign(3, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal(), x2 = 0.5 * x1 + rng.normal();
        d.columns[0][i] = 1.0 + 0.5 * x1 - 0.3 * x2 + 0.3 * x1 * x1 + rng.normal();
        d.columns[1][i] = rng.uniform() < (x2 > 0 ? 0.3 : 0.1) ? std::nan("") : x1;
        d.columns[2][i] = x2;
    }
    const fixtures::Fit f = fixtures::fit(syntax("y ~ x1 x2 x1*x1", 1000, 4000, 8), d);
    QVERIFY2(f.ok, f.error.c_str());
    const std::pair<const char*, double> checks[] = {{"Intercept", 1.0}, {"x1", 0.5}, {"x2", -0.3}, {"x1*x1", 0.3}};
    for (const auto& c : checks) {
        QString why;
        QVERIFY2(inInterval(f.result, fixtures::parameter(f.model, "y", "Beta", c.first), c.second, why), qPrintable(why));
    }
    QCOMPARE(f.result.acceptance.size(), std::size_t(1));
    QCOMPARE(f.result.acceptance[0].variable, 1);
    for (double rate : f.result.acceptance[0].rateByChain)
        QVERIFY2(std::fabs(rate - f.result.acceptance[0].target) < 0.05, qPrintable(QString::number(rate)));
}

void TestEngineRegression::sameSeedSameDrawsWhateverThreads()
{
    Truth t;
    t.b4 = 0.3;
    const Dataset data = fixtures::simulate(5, 300, t, 0.2, 0.2);
    // Direct draws and Metropolis steps (the square) alike.
    const std::string text = syntax("y ~ x1 x2 x1*x2 x1*x1", 100, 200, 77, "CHAINS: 3;\nNIMPS: 3;\n");
    const fixtures::Fit one = fixtures::fit(text, data, 1);
    const fixtures::Fit two = fixtures::fit(text, data, 2);
    const fixtures::Fit three = fixtures::fit(text, data, 3);
    QVERIFY(one.ok && two.ok && three.ok);
    QVERIFY(one.result.draws == two.result.draws);
    QVERIFY(one.result.draws == three.result.draws);
    for (std::size_t j = 0; j < 3; ++j)
        QVERIFY(one.result.imputations[j].values == three.result.imputations[j].values);

    const fixtures::Fit other = fixtures::fit(syntax("y ~ x1 x2 x1*x2 x1*x1", 100, 200, 78, "CHAINS: 3;\n"), data, 1);
    QVERIFY(other.ok);
    QVERIFY(other.result.draws != one.result.draws);
    // Chains of one run differ from each other.
    QVERIFY(one.result.draws[0] != one.result.draws[1]);
}

void TestEngineRegression::imputationsNeverChangeTheDraws()
{
    // y missing (an outcome that predicts nothing: drawn only for the
    // imputations) and x1 missing (imputed at every iteration).
    const Dataset data = fixtures::simulate(21, 300, Truth(), 0.3, 0.2);
    const fixtures::Fit plain = fixtures::fit(syntax("y ~ x1 x2", 100, 200, 9), data);
    const fixtures::Fit even = fixtures::fit(syntax("y ~ x1 x2", 100, 200, 9, "NIMPS: 4;\n"), data);
    const fixtures::Fit spaced = fixtures::fit(syntax("y ~ x1 x2", 100, 200, 9, "NIMPS: 5;\nTHIN: 70;\n"), data);
    QVERIFY(plain.ok && even.ok && spaced.ok);
    QCOMPARE(even.result.imputations.size(), std::size_t(4));
    QVERIFY(even.result.draws == plain.result.draws);
    // THIN makes the chains longer; the iterations both runs make agree.
    QCOMPARE(spaced.result.iterations, 210);
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& longer = spaced.result.draws[c];
        const auto& shorter = plain.result.draws[c];
        QVERIFY(std::equal(shorter.begin(), shorter.end(), longer.begin()));
    }
}

void TestEngineRegression::burnInPsrFollowsTheSecondHalf()
{
    const Dataset data = fixtures::simulate(8, 400, Truth(), 0.2, 0.2);
    SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY(parseSyntax(syntax("y ~ x1 x2", 230, 100, 3), "t.imp", syntaxSpec, error));
    Model model;
    QVERIFY2(buildModel(syntaxSpec, data, model, error), error.c_str());
    McmcOptions options;
    options.burn = 230;
    options.iterations = 100;
    McmcResult result;
    std::vector<PsrCheck> seen;
    QVERIFY(runMcmc(model, options, result, [&](const PsrCheck& c) { seen.push_back(c); }, error));
    // Every 12 iterations (5% of 230, rounded up), the last at the end of burn-in.
    QCOMPARE(seen.size(), std::size_t(20));
    QCOMPARE(seen.front().iteration, 12);
    QCOMPARE(seen.front().from, 7);
    QCOMPARE(seen.back().iteration, 230);
    QCOMPARE(seen.back().from, 116);
    for (const PsrCheck& c : seen) {
        // The reported maximum is the maximum of the per-parameter PSRs.
        const PsrCheck again = burnInPsr(result, c.iteration);
        QCOMPARE(again.highest, c.highest);
        std::vector<Series> chains;
        for (int k = 0; k < 2; ++k)
            chains.push_back(result.series(k, static_cast<std::size_t>(c.parameter), c.from - 1, c.iteration));
        QCOMPARE(psr(chains), c.highest);
    }
    QVERIFY(seen.back().highest < 1.1);
}

void TestEngineRegression::imputationsAreSpreadOverChains()
{
    const Dataset data = fixtures::simulate(9, 200, Truth(), 0.25, 0.15);
    std::size_t missingCells = 0;
    for (const auto& col : data.columns)
        for (double v : col)
            missingCells += std::isnan(v) ? 1 : 0;

    const fixtures::Fit f = fixtures::fit(syntax("y ~ x1 x2", 50, 100, 4, "NIMPS: 5;\nTHIN: 40;\n"), data);
    QVERIFY2(f.ok, f.error.c_str());
    // Five data sets over two chains: three from chain 1 at 40, 80 and 120
    // iterations after burn-in, which needs 120 iterations, not 100.
    QCOMPARE(f.result.iterations, 120);
    QCOMPARE(f.result.imputations.size(), std::size_t(5));
    const int chains[] = {0, 1, 0, 1, 0};
    const int iterations[] = {40, 40, 80, 80, 120};
    for (int j = 0; j < 5; ++j) {
        QCOMPARE(f.result.imputations[static_cast<std::size_t>(j)].chain, chains[j]);
        QCOMPARE(f.result.imputations[static_cast<std::size_t>(j)].iteration, iterations[j]);
        QCOMPARE(f.result.imputations[static_cast<std::size_t>(j)].values.size(), missingCells);
    }
    QVERIFY(f.result.imputations[0].values != f.result.imputations[2].values);

    // Completed data keep the observed values and fill every missing one.
    const auto completed = completedData(f.model, f.result, 1);
    for (std::size_t v = 0; v < completed.size(); ++v)
        for (std::size_t i = 0; i < completed[v].size(); ++i) {
            QVERIFY(!std::isnan(completed[v][i]));
            if (!std::isnan(data.columns[v][i]))
                QCOMPARE(completed[v][i], data.columns[v][i]);
        }

    // Without THIN the imputations are spread evenly over the iterations.
    const fixtures::Fit even = fixtures::fit(syntax("y ~ x1 x2", 50, 100, 4, "NIMPS: 4;\n"), data);
    QVERIFY(even.ok);
    QCOMPARE(even.result.iterations, 100);
    QCOMPARE(even.result.imputations[3].iteration, 100);
    QCOMPARE(even.result.imputations[0].iteration, 50);
}

void TestEngineRegression::collinearPredictorsAreAnError()
{
    Dataset data = fixtures::simulate(10, 100, Truth());
    data.columns[3] = data.columns[2]; // x3 == x2
    for (double& v : data.columns[3])
        v *= 2.0;
    const fixtures::Fit f = fixtures::fit(syntax("y ~ x2 x3", 10, 10, 1), data);
    QVERIFY(!f.ok);
    QCOMPARE(QString::fromStdString(f.error),
             QString("the predictors of the equation for \"y\" are perfectly collinear (or constant), so its "
                     "coefficients cannot be estimated: \"x3\" is explained by the intercept and the predictors before "
                     "it. Remove it, or CENTER the predictors if they lie far from zero."));
}

QTEST_GUILESS_MAIN(TestEngineRegression)
#include "tst_engineregression.moc"
