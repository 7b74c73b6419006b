// What one model builder gives a model with clusters that it gives one without: a
// square of a predictor (complete, or incomplete and imputed by Metropolis-Hastings at
// its level), and an automatic model for an incomplete predictor of a selection model
// only. Known parameters recovered with fixed seeds (tolerances in posterior SDs).

#include "long_runs.h"
#include "engine_fixtures.h"
#include "reports/derived.h"
#include "reports/report.h"
#include "steps/registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// `clusters` clusters of `size` rows:
//   y = 1 + 0.5 x - 0.3 x^2 + 0.4 w + u + e, sd(u) = 0.5, e ~ N(0, 1),
// x standard normal at level 1, w standard normal at level 2; v = 0.6 x + N(0, 0.64)
// at level 1 (a predictor of nothing in y). Missing: x in rows with y > 1 at `px`
// (px / 3 otherwise); y at `py` where v > 0 (py / 3 otherwise); v at 20% where x > 0
// (5% otherwise).
zarvo::Dataset simulate(std::uint64_t seed, int clusters, int size, double px, double py)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "w", "v"};
    d.columns.assign(d.names.size(), {});
    for (int j = 0; j < clusters; ++j) {
        const double w = rng.normal();
        const double u = 0.5 * rng.normal();
        for (int i = 0; i < size; ++i) {
            const double x = rng.normal();
            const double y = 1.0 + 0.5 * x - 0.3 * x * x + 0.4 * w + u + rng.normal();
            const double v = 0.6 * x + 0.8 * rng.normal();
            d.columns[0].push_back(100 + j);
            d.columns[1].push_back(rng.uniform() < (v > 0 ? py : py / 3) ? kNan : y);
            d.columns[2].push_back(rng.uniform() < (y > 1 ? px : px / 3) ? kNan : x);
            d.columns[3].push_back(w);
            d.columns[4].push_back(rng.uniform() < (x > 0 ? 0.2 : 0.05) ? kNan : v);
        }
    }
    d.fileName = "d.dat";
    return d;
}

std::vector<std::string> planOf(const std::string& syntax, const zarvo::Dataset& data, zarvo::Model& model)
{
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    std::vector<std::string> plan;
    if (!zarvo::parseSyntax(syntax, "test.imp", syntaxSpec, error) || !zarvo::buildModel(syntaxSpec, data, model, error)
        || !zarvo::stepPlan(model, plan, error))
        plan = {"ERROR: " + error};
    return plan;
}

bool inPlan(const std::vector<std::string>& plan, const std::string& line)
{
    return std::find(plan.begin(), plan.end(), line) != plan.end();
}

} // namespace

class TestEngineClusterBuilder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversASquaredTerm_data();
    void recoversASquaredTerm();
    void modelsAPredictorOfTheSelectionModelOnly();
    void debugListsThePlan_data();
    void debugListsThePlan();
};

void TestEngineClusterBuilder::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversASquaredTerm");
}

void TestEngineClusterBuilder::recoversASquaredTerm_data()
{
    QTest::addColumn<double>("missingX");
    QTest::addColumn<QString>("imputation"); // the plan's step for x's missing values ("" when complete)
    QTest::newRow("complete x") << 0.0 << QString();
    QTest::newRow("incomplete x") << 0.3 << QString("Metropolis-Hastings imputation at a variable's level: missing values of \"x\"");
}

void TestEngineClusterBuilder::recoversASquaredTerm()
{
    QFETCH(double, missingX);
    QFETCH(QString, imputation);
    const zarvo::Dataset data = simulate(311, 80, 8, missingX, 0.0);
    const std::string syntax = "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x x*x w;\nSEED: 31;\nBURN: 1000;\nITERATIONS: 3000;\n";
    zarvo::Model built;
    const std::vector<std::string> plan = planOf(syntax, data, built);
    if (imputation.isEmpty())
        QVERIFY(std::none_of(plan.begin(), plan.end(), [](const std::string& s) { return s.find("missing values") != std::string::npos; }));
    else
        QCOMPARE(QString::fromStdString(plan.front()), imputation);
    const fixtures::Fit f = fixtures::fit(syntax, data);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    for (const auto& [detail, truth] : std::vector<std::pair<std::string, double>>{
             {"Intercept", 1.0}, {"x", 0.5}, {"x*x", -0.3}, {"w", 0.4}}) {
        const int p = fixtures::parameter(saved, "y", "Beta", detail);
        QVERIFY2(p >= 0, detail.c_str());
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        const double gap = std::fabs(ps.mean - truth) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(detail.c_str()).arg(ps.mean).arg(ps.sd).arg(gap)));
        QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(detail.c_str()).arg(ps.psr)));
    }
    const int tau = fixtures::parameter(saved, "y", "Variance", "L2 Intercept (i)");
    QVERIFY(tau >= 0);
    const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(tau));
    QVERIFY2(std::fabs(ps.mean - 0.25) < 3.0 * ps.sd, qPrintable(QString("tau %1 (SD %2)").arg(ps.mean).arg(ps.sd)));
    // The Metropolis-Hastings step of x is tuned toward its target and reported.
    if (!imputation.isEmpty()) {
        QCOMPARE(f.result.acceptance.size(), std::size_t(1));
        QCOMPARE(f.result.acceptance.front().variable, 2);
        for (double rate : f.result.acceptance.front().rateByChain)
            QVERIFY2(rate > 0.3 && rate < 0.7, qPrintable(QString::number(rate)));
    }
}

void TestEngineClusterBuilder::modelsAPredictorOfTheSelectionModelOnly()
{
    // v predicts only y's missingness: it gets an automatic level-1 model with a random
    // intercept, on x, w and y, and is imputed at every iteration (not integrated out).
    const zarvo::Dataset data = simulate(312, 40, 6, 0.0, 0.3);
    const std::string syntax = "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\nDROPOUT: y ~ v;\nSEED: 5;\n"
                               "BURN: 300;\nITERATIONS: 600;\nNIMPS: 2;\n";
    zarvo::Model built;
    const std::vector<std::string> plan = planOf(syntax, data, built);
    QVERIFY2(inPlan(plan, "selection-model imputation with clusters: missing values of \"y\""), plan.front().c_str());
    QVERIFY(inPlan(plan, "imputation at a variable's level: missing values of \"v\""));
    const auto own = std::find_if(built.equations.begin(), built.equations.end(),
                                  [&](const zarvo::Equation& e) { return e.outcome == 4; });
    QVERIFY(own != built.equations.end());
    QVERIFY(own->automatic && own->predictorModel && !own->deferredRows && own->randomL2);
    QStringList terms;
    for (const zarvo::Term& t : own->terms)
        terms << QString::fromStdString(t.name);
    QCOMPARE(terms, QStringList({"x", "w", "y"}));
    QVERIFY(std::find(built.missingPredictors.begin(), built.missingPredictors.end(), 4) != built.missingPredictors.end());

    const fixtures::Fit f = fixtures::fit(syntax, data);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // Its automatic model's slope on x (0.6, with y in the model too: 0.6 less a little).
    const int slope = fixtures::parameter(saved, "v", "Beta", "x");
    QVERIFY(slope >= 0);
    const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(slope));
    QVERIFY2(ps.mean > 0.3 && ps.mean < 0.8, qPrintable(QString::number(ps.mean)));
    // Its imputations are draws: observed values kept, missing ones finite and not all alike.
    QCOMPARE(f.result.imputations.size(), std::size_t(2));
    const std::vector<std::vector<double>> first = zarvo::completedData(saved, f.result, 0);
    const std::vector<std::vector<double>> second = zarvo::completedData(saved, f.result, 1);
    int differ = 0, missing = 0;
    for (std::size_t i = 0; i < data.rows(); ++i) {
        if (!std::isnan(data.columns[4][i])) {
            QCOMPARE(first[4][i], data.columns[4][i]);
            continue;
        }
        ++missing;
        QVERIFY(std::isfinite(first[4][i]) && std::isfinite(second[4][i]));
        differ += first[4][i] != second[4][i] ? 1 : 0;
    }
    QVERIFY(missing > 10);
    QCOMPARE(differ, missing);
}

void TestEngineClusterBuilder::debugListsThePlan_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("equation"); // the first equation's lines
    QTest::newRow("no clusters") << "DATA: d.dat;\nMODEL: y ~ x x*x w;\n"
                                 << "     1  y ~ 1 + x + x*x + w\n        outcome model; normal\n";
    QTest::newRow("clusters") << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x x*x w | x;\n"
                              << "     1  y ~ 1 + x + x*x + w\n        outcome model; normal; level 1; level-2 random "
                                 "intercept, slope of x\n";
}

void TestEngineClusterBuilder::debugListsThePlan()
{
    // DEBUG describes a model with or without clusters the same way: its equations, then
    // the registry's plan, step by step.
    QFETCH(QString, syntax);
    QFETCH(QString, equation);
    zarvo::Model model;
    const std::vector<std::string> plan = planOf(syntax.toStdString(), simulate(313, 6, 5, 0.3, 0.0), model);
    QVERIFY2(plan.size() > 2 && plan.front().rfind("ERROR", 0) != 0, plan.front().c_str());
    const QString text = QString::fromStdString(zarvo::debugSection(model, zarvo::McmcOptions()));
    QVERIFY2(text.contains("  Equations:\n" + equation), qPrintable(text));
    QString steps = "  Steps of an iteration, in order (step kind: what it updates):\n";
    for (std::size_t k = 0; k < plan.size(); ++k)
        steps += QString("    %1  %2\n").arg(k + 1, 2).arg(QString::fromStdString(plan[k]));
    QVERIFY2(text.contains(steps), qPrintable(text));
    QVERIFY(text.contains("Metropolis-Hastings imputation"));
}

QTEST_APPLESS_MAIN(TestEngineClusterBuilder)
#include "tst_engineclusterbuilder.moc"
