// Incomplete categorical predictors at level 1 and level 2, and missing level-3 values,
// in models with CLUSTERID: known coefficients recovered from simulated data with fixed
// seeds (tolerances in posterior SDs), imputations that are categories and constant
// within their clusters, and input these models cannot fit refused with the file, line
// and field.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "reports/report.h"
#include "steps/registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Level-3 clusters (l3) of `per3` level-2 clusters (id) of `size` rows:
//   y* = 1 + 0.5 x + 0.6 b + 0.4 w + 0.3 v + 0.5 t + u2 + u3 + e, e ~ N(0, 1),
// sd(u2) = 0.5, sd(u3) = 0.4 with three levels (t and u3 are 0 with two); y is y*
// (normal) or the number of `cuts` below y* - 1 (ordinal, categories 1, 2, ...).
// x level 1, b = [0.5 x + e > 0] level 1, v level 2, w in 0..2 a probit of v at
// level 2, t level 3. Missing at random, given the outcome, so that imputations that
// ignore it bias the slopes: b in rows with y* > 1.5 at 50% (10% otherwise), w in
// clusters whose mean y* is above 1.5 at 50% (10% otherwise), t in a quarter of the
// level-3 clusters.
zarvo::Dataset simulate(std::uint64_t seed, int clusters3, int per3, int size, bool threeLevels,
                        const std::vector<double>& cuts)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"l3", "id", "y", "x", "b", "w", "v", "t"};
    d.columns.assign(d.names.size(), {});
    for (int k = 0; k < clusters3; ++k) {
        const double t = threeLevels ? rng.normal() : 0.0;
        const double u3 = threeLevels ? 0.4 * rng.normal() : 0.0;
        const bool tMissing = rng.uniform() < 0.25;
        for (int j = 0; j < per3; ++j) {
            const double v = rng.normal();
            const double wz = 0.6 * v + rng.normal();
            const double w = (wz > -0.3 ? 1.0 : 0.0) + (wz > 0.6 ? 1.0 : 0.0);
            const double u2 = 0.5 * rng.normal();
            const std::size_t first = d.columns[0].size();
            double sum = 0.0;
            for (int i = 0; i < size; ++i) {
                const double x = rng.normal();
                const double b = 0.5 * x + rng.normal() > 0 ? 1.0 : 0.0;
                const double ystar = 1.0 + 0.5 * x + 0.6 * b + 0.4 * w + 0.3 * v + 0.5 * t + u2 + u3 + rng.normal();
                double y = ystar;
                if (!cuts.empty()) {
                    y = 1.0;
                    for (double c : cuts)
                        y += ystar - 1.0 > c ? 1.0 : 0.0;
                }
                sum += ystar;
                const bool bMissing = rng.uniform() < (ystar > 1.5 ? 0.5 : 0.1);
                d.columns[0].push_back(100 + k);
                d.columns[1].push_back(1000 + per3 * k + j);
                d.columns[2].push_back(y);
                d.columns[3].push_back(x);
                d.columns[4].push_back(bMissing ? kNan : b);
                d.columns[5].push_back(w);
                d.columns[6].push_back(v);
                d.columns[7].push_back(threeLevels && tMissing ? kNan : t);
            }
            if (rng.uniform() < (sum / size > 1.5 ? 0.5 : 0.1))
                std::fill(d.columns[5].begin() + static_cast<std::ptrdiff_t>(first), d.columns[5].end(), kNan);
        }
    }
    return d;
}

fixtures::Fit fit(const QString& syntax, const zarvo::Dataset& data)
{
    zarvo::Dataset named = data;
    named.fileName = "d.dat";
    return fixtures::fit(syntax.toStdString(), named);
}

} // namespace

class TestEngineClusterImpute : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void imputesAtEachLevel();
    void stepsAtEachLevel();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineClusterImpute::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversKnownParameters");
}

void TestEngineClusterImpute::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<bool>("threeLevels");
    QTest::addColumn<bool>("ordinal");
    QTest::addColumn<QStringList>("checks"); // "kind|detail|truth"

    const QString run = "SEED: 7;\nBURN: 1000;\nITERATIONS: 3000;\n";
    const QStringList slopes{"Beta|x|0.5", "Beta|b|0.6", "Beta|w|0.4", "Beta|v|0.3"};
    QTest::newRow("ordinal outcome, binary level-1 and ordinal level-2 predictors")
        << "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: y b w;\nMODEL: y ~ x b w v;\n" + run << false << true
        << slopes + QStringList{"Threshold|Th 1|0", "Threshold|Th 2|1", "Variance|L2 Intercept (i)|0.25"};
    QTest::newRow("three levels, normal outcome, missing level-3 values")
        << "DATA: d.dat;\nCLUSTERID: l3 id;\nORDINAL: b w;\nMODEL: y ~ x b w v t;\n" + run << true << false
        << slopes + QStringList{"Beta|t|0.5", "Beta|Intercept|1", "Variance|L2 Intercept (i)|0.25"};
}

void TestEngineClusterImpute::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(bool, threeLevels);
    QFETCH(bool, ordinal);
    QFETCH(QStringList, checks);
    const zarvo::Dataset data = threeLevels ? simulate(71, 40, 5, 8, true, {}) : simulate(72, 1, 150, 10, false, {0.0, 1.0});
    QCOMPARE(ordinal, !threeLevels);
    const fixtures::Fit f = fit(syntax, data);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    for (const QString& check : checks) {
        const QStringList c = check.split('|');
        const int p = fixtures::parameter(saved, "y", c[0].toStdString(), c[1].toStdString());
        QVERIFY2(p >= 0, qPrintable(check));
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        const double gap = std::fabs(ps.mean - c[2].toDouble()) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
        QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(check).arg(ps.psr)));
    }
}

void TestEngineClusterImpute::imputesAtEachLevel()
{
    // Imputed b and w are categories; w is one value per level-2 cluster and t one per
    // level-3 cluster; observed values are kept.
    const zarvo::Dataset data = simulate(73, 6, 4, 5, true, {});
    const fixtures::Fit f = fit("DATA: d.dat;\nCLUSTERID: l3 id;\nORDINAL: b w;\nMODEL: y ~ x b w v t;\nSEED: 3;\n"
                                "BURN: 50;\nITERATIONS: 100;\nNIMPS: 3;\n",
                                data);
    QVERIFY2(f.ok, f.error.c_str());
    QCOMPARE(f.result.imputations.size(), std::size_t(3));
    const zarvo::Model saved = f.model.saved();
    std::set<double> seenB, seenW;
    for (std::size_t s = 0; s < f.result.imputations.size(); ++s) {
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, s);
        for (std::size_t i = 0; i < data.rows(); ++i) {
            for (std::size_t v = 0; v < data.names.size(); ++v)
                if (!std::isnan(data.columns[v][i]))
                    QCOMPARE(set[v][i], data.columns[v][i]);
            QVERIFY2(set[4][i] == 0.0 || set[4][i] == 1.0, qPrintable(QString::number(set[4][i])));
            QVERIFY2(set[5][i] == 0.0 || set[5][i] == 1.0 || set[5][i] == 2.0, qPrintable(QString::number(set[5][i])));
            if (std::isnan(data.columns[4][i]))
                seenB.insert(set[4][i]);
            if (std::isnan(data.columns[5][i]))
                seenW.insert(set[5][i]);
            for (std::size_t k = 0; k < i; ++k) {
                if (data.columns[1][k] == data.columns[1][i])
                    QCOMPARE(set[5][k], set[5][i]);
                if (data.columns[0][k] == data.columns[0][i])
                    QCOMPARE(set[7][k], set[7][i]);
            }
            QVERIFY(std::isfinite(set[7][i]));
        }
    }
    QCOMPARE(seenB.size(), std::size_t(2)); // draws, not one category
    QVERIFY(seenW.size() >= 2);
}

void TestEngineClusterImpute::stepsAtEachLevel()
{
    // The missing values come first, in data order, each from the kind for its variable;
    // an imputed predictor's thresholds and latent responses have their own step.
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(zarvo::parseSyntax("DATA: d.dat;\nCLUSTERID: l3 id;\nORDINAL: b w;\nMODEL: y ~ x b w v t;\n", "test.imp",
                                syntaxSpec, error),
             error.c_str());
    zarvo::Dataset data = simulate(74, 6, 4, 5, true, {});
    data.fileName = "d.dat";
    zarvo::Model model;
    QVERIFY2(zarvo::buildModel(syntaxSpec, data, model, error), error.c_str());
    std::vector<std::string> plan;
    QVERIFY2(zarvo::stepPlan(model, plan, error), error.c_str());
    QVERIFY(plan.size() > 3);
    QCOMPARE(QString::fromStdString(plan[0]), QString("categorical imputation at a variable's level: missing values of \"b\""));
    QCOMPARE(QString::fromStdString(plan[1]), QString("categorical imputation at a variable's level: missing values of \"w\""));
    QCOMPARE(QString::fromStdString(plan[2]), QString("imputation at a variable's level: missing values of \"t\""));
    for (const char* variable : {"b", "w"})
        QVERIFY2(std::count(plan.begin(), plan.end(),
                            std::string("thresholds and latent responses: thresholds of \"") + variable + "\"") == 1,
                 variable);
}

void TestEngineClusterImpute::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    // Six clusters of three; w is constant within each, b varies within the first.
    QString rows = "id y x w b\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4 %5\n").arg(10 + j).arg((i + j) % 3).arg((i * 7 + j) % 5).arg(j % 3).arg(j == 0 ? i % 2 : j % 2);
    rows.replace("\n13 1 0 0 1\n", "\n13 1 0 0 .\n");
    QTest::newRow("incomplete categorical predictor of a level-2 outcome varying within a cluster")
        << "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: b;\nMODEL: y ~ x w;\nw ~ b;\n" << rows
        << "ERROR: d.dat:3: field 5 (b): varies within id 10, but MODEL (line 5 of test.imp) has it predict the "
           "level-2 outcome \"w\": a categorical predictor of a level-2 outcome must be constant within each cluster.";
    QTest::newRow("incomplete categorical predictor centred within clusters")
        << "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: b;\nCENTER: groupmean = b;\nMODEL: y ~ x b;\n" << rows
        << "ERROR: test.imp:4: CENTER: \"b\" is an incomplete categorical variable; its imputed categories cannot be "
           "centred within clusters (centre it at the grand mean).";
}

void TestEngineClusterImpute::badInputFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, message);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error), error.c_str());
    zarvo::Dataset d;
    zarvo::Model model;
    const bool ok = zarvo::readDataText(data.toStdString(), "d.dat", {}, d, error)
                    && zarvo::buildModel(syntaxSpec, d, model, error);
    QVERIFY(!ok);
    QCOMPARE(QString::fromStdString(error), message);
}

QTEST_APPLESS_MAIN(TestEngineClusterImpute)
#include "tst_engineclusterimpute.moc"
