// Nominal outcomes with CLUSTERID: each category's latent regression, with random
// effects of its own, recovered from simulated clustered data with fixed seeds
// (tolerances in posterior SDs); imputed categories; and input it cannot fit refused
// with the file and line.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "steps/registry.h"
#include "reports/report.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using fixtures::Fit;
using fixtures::fitClusters;

// Three categories coded 1, 2, 3 in J clusters of m rows: the difference scores
// W2 = 0.3 + 0.8 x + u2 + e2, W3 = -0.2 - 0.5 x + u3 + v3 x + e3, sd(u2) = 0.7,
// sd(u3) = 0.5, sd(v3) = slopeSd; the category is 1 when both are below 0, else the
// larger one's. g is missing completely at random with probability pG.
zarvo::Dataset simulate(std::uint64_t seed, int clusters, int size, double slopeSd, double pG)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "g", "x"};
    d.columns.assign(3, {});
    for (int j = 0; j < clusters; ++j) {
        const double u2 = 0.7 * rng.normal(), u3 = 0.5 * rng.normal(), v3 = slopeSd * rng.normal();
        for (int i = 0; i < size; ++i) {
            const double x = rng.normal();
            const double w2 = 0.3 + 0.8 * x + u2 + rng.normal();
            const double w3 = -0.2 - 0.5 * x + u3 + v3 * x + rng.normal();
            const double g = std::max(w2, w3) < 0.0 ? 1.0 : w2 > w3 ? 2.0 : 3.0;
            d.columns[0].push_back(4 * j + 1);
            d.columns[1].push_back(rng.uniform() < pG ? std::nan("") : g);
            d.columns[2].push_back(x);
        }
    }
    return d;
}

// Nominal and binary predictors of a normal outcome in J clusters of m rows:
// g (categories 1, 2, 3) from the scores W2 = 0.2 + 0.5 w + e2 and W3 = -0.1 + 0.4 w + e3
// (the first category when both are below 0, else the larger one's), per row with the
// cluster effects a2, a3 (sd 0.4) or, with level2, once per cluster without them; b
// (0/1) logistic, P(b = 1) = logistic(-0.2 + 0.6 w + r), sd(r) = 0.5;
// y = 1 + 0.6 [g = 2] + 1.0 [g = 3] + 0.5 w + 0.5 b + u + e, var(u) = 0.3, var(e) = 1.
// g is missing completely at random with probability pG (whole clusters at level 2),
// b with probability pB.
zarvo::Dataset simulatePredictors(std::uint64_t seed, int clusters, int size, bool level2, double pG, double pB)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "g", "w", "b", "y"};
    d.columns.assign(5, {});
    auto category = [&](double w2, double w3) { return std::max(w2, w3) < 0.0 ? 1.0 : w2 > w3 ? 2.0 : 3.0; };
    for (int j = 0; j < clusters; ++j) {
        const double w = rng.normal(), u = std::sqrt(0.3) * rng.normal(), r = 0.5 * rng.normal();
        const double a2 = level2 ? 0.0 : 0.4 * rng.normal(), a3 = level2 ? 0.0 : 0.4 * rng.normal();
        const double gCluster = category(0.2 + 0.5 * w + rng.normal(), -0.1 + 0.4 * w + rng.normal());
        const bool gMissing = rng.uniform() < pG;
        for (int i = 0; i < size; ++i) {
            const double g = level2 ? gCluster : category(0.2 + 0.5 * w + a2 + rng.normal(), -0.1 + 0.4 * w + a3 + rng.normal());
            const double b = rng.uniform() < 1.0 / (1.0 + std::exp(-(-0.2 + 0.6 * w + r))) ? 1.0 : 0.0;
            const double y = 1.0 + (g == 2.0 ? 0.6 : g == 3.0 ? 1.0 : 0.0) + 0.5 * w + 0.5 * b + u + rng.normal();
            d.columns[0].push_back(j + 1);
            d.columns[1].push_back((level2 ? gMissing : rng.uniform() < pG) ? std::nan("") : g);
            d.columns[2].push_back(w);
            d.columns[3].push_back(rng.uniform() < pB ? std::nan("") : b);
            d.columns[4].push_back(y);
        }
    }
    return d;
}

} // namespace

class TestEngineClusterNominal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void imputesCategories();
    void recoversPredictorEffects_data();
    void recoversPredictorEffects();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineClusterNominal::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversKnownParameters");
}

void TestEngineClusterNominal::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<int>("seed");
    QTest::addColumn<double>("slopeSd");
    QTest::addColumn<QStringList>("checks"); // "outcome|kind|detail|truth"

    const QString head = "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nSEED: 9;\nBURN: 1000;\nITERATIONS: 3000;\n";
    const QStringList fixed{"g.2|Beta|Intercept|0.3",           "g.2|Beta|x|0.8",         "g.3|Beta|Intercept|-0.2",
                            "g.3|Beta|x|-0.5",                  "g.2|Variance|L2 Intercept (i)|0.49",
                            "g.3|Variance|L2 Intercept (i)|0.25"};
    QTest::newRow("random intercepts") << head + "MODEL: g ~ x;\n" << 81 << 0.0 << fixed;
    QTest::newRow("random slopes") << head + "MODEL: g ~ x | x;\n" << 82 << 0.4
                                   << fixed + QStringList{"g.3|Variance|L2 x|0.16", "g.2|Variance|L2 x|0"};
}

void TestEngineClusterNominal::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(int, seed);
    QFETCH(double, slopeSd);
    QFETCH(QStringList, checks);
    const Fit f = fitClusters(syntax.toStdString(), simulate(static_cast<std::uint64_t>(seed), 150, 20, slopeSd, 0.0));
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // Labels as without clusters: one outcome per category after the first, no residual
    // variances (fixed at 1).
    QCOMPARE(fixtures::parameter(saved, "g", "Beta", "Intercept"), -1);
    QCOMPARE(fixtures::parameter(saved, "g.2", "Variance", "Residual Var."), -1);
    for (const QString& check : checks) {
        const QStringList c = check.split('|');
        const int p = fixtures::parameter(saved, c[0].toStdString(), c[1].toStdString(), c[2].toStdString());
        QVERIFY2(p >= 0, qPrintable(check));
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        // A variance of 0 lies on the boundary: its posterior mean sits above it.
        const double truth = c[3].toDouble();
        const double gap = truth == 0.0 ? ps.median / ps.sd : std::fabs(ps.mean - truth) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
        if (truth != 0.0) // draws piled against the boundary mix slowly in any sampler
            QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(check).arg(ps.psr)));
    }
}

void TestEngineClusterNominal::imputesCategories()
{
    // A missing nominal outcome that predicts nothing is integrated out and imputed as
    // one of its categories, observed values kept.
    const zarvo::Dataset data = simulate(91, 30, 8, 0.0, 0.25);
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nMODEL: g ~ x;\nBURN: 50;\nITERATIONS: 100;\nNIMPS: 3;\n",
                      data);
    QVERIFY2(f.ok, f.error.c_str());
    QCOMPARE(f.result.imputations.size(), std::size_t(3));
    const zarvo::Model saved = f.model.saved();
    std::set<double> seen;
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
        for (std::size_t i = 0; i < data.rows(); ++i) {
            if (!std::isnan(data.columns[1][i])) {
                QCOMPARE(set[1][i], data.columns[1][i]);
                continue;
            }
            QVERIFY2(set[1][i] == 1.0 || set[1][i] == 2.0 || set[1][i] == 3.0, qPrintable(QString::number(set[1][i])));
            seen.insert(set[1][i]);
        }
    }
    QCOMPARE(seen.size(), std::size_t(3)); // draws over every category
}

void TestEngineClusterNominal::recoversPredictorEffects_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<bool>("level2");
    QTest::addColumn<double>("pG");
    QTest::addColumn<double>("pB");
    QTest::addColumn<QString>("steps"); // the missing-value steps the plan must hold, "|"-separated
    QTest::newRow("complete nominal") << 71 << false << 0.0 << 0.0 << "";
    QTest::newRow("incomplete level-1 nominal, logistic")
        << 72 << false << 0.25 << 0.2
        << "nominal imputation at a variable's level: missing values of \"g\"|logistic imputation at a "
           "variable's level: missing values of \"b\"";
    QTest::newRow("incomplete level-2 nominal")
        << 73 << true << 0.25 << 0.0 << "nominal imputation at a variable's level: missing values of \"g\"";
}

void TestEngineClusterNominal::recoversPredictorEffects()
{
    // Short runs with fixed seeds: the effects of the dummy codes (labelled as without
    // clusters) and of the other predictors, within 3.5 posterior SDs.
    QFETCH(int, seed);
    QFETCH(bool, level2);
    QFETCH(double, pG);
    QFETCH(double, pB);
    QFETCH(QString, steps);
    const zarvo::Dataset data = simulatePredictors(static_cast<std::uint64_t>(seed), level2 ? 200 : 100, level2 ? 6 : 10,
                                                   level2, pG, pB);
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nLOGISTIC: b;\nMODEL: y ~ g w b;\nSEED: 3;\n"
                              "BURN: 300;\nITERATIONS: 700;\nNIMPS: 2;\n",
                              data);
    QVERIFY2(f.ok, f.error.c_str());
    std::vector<std::string> plan;
    std::string error;
    QVERIFY2(zarvo::stepPlan(f.model, plan, error), error.c_str());
    for (const QString& step : steps.split('|', Qt::SkipEmptyParts))
        QVERIFY2(std::find(plan.begin(), plan.end(), step.toStdString()) != plan.end(), qPrintable(step));
    const zarvo::Model saved = f.model.saved();
    const QStringList checks{"Intercept|1", "g.2|0.6", "g.3|1", "w|0.5", "b|0.5"};
    for (const QString& check : checks) {
        const QStringList c = check.split('|');
        const int p = fixtures::parameter(saved, "y", "Beta", c[0].toStdString());
        QVERIFY2(p >= 0, qPrintable(check));
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        const double gap = std::fabs(ps.mean - c[1].toDouble()) / ps.sd;
        QVERIFY2(gap < 3.5, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
    }
    // Imputations are categories; a level-2 one is the same in every row of its cluster.
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
        for (std::size_t i = 0; i < data.rows(); ++i) {
            QVERIFY2(set[1][i] == 1.0 || set[1][i] == 2.0 || set[1][i] == 3.0, qPrintable(QString::number(set[1][i])));
            QVERIFY2(set[3][i] == 0.0 || set[3][i] == 1.0, qPrintable(QString::number(set[3][i])));
            if (level2 && i > 0 && data.columns[0][i] == data.columns[0][i - 1])
                QCOMPARE(set[1][i], set[1][i - 1]);
        }
    }
}

void TestEngineClusterNominal::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message");
    QTest::newRow("nominal random slope")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nMODEL: x ~ g | g;\n"
        << "ERROR: test.imp:4: MODEL: \"g\" is nominal and has a random slope; random slopes of nominal predictors "
           "(one per category) are not supported.";
    QTest::newRow("centred nominal predictor")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nCENTER: g;\nMODEL: x ~ g;\n"
        << "ERROR: test.imp:4: CENTER: \"g\" is nominal; its categories have no mean to centre at.";
    // g varies within clusters, so it cannot predict the level-2 variable c: the data
    // line where it first varies is named.
    QTest::newRow("nominal predictor of a level-2 outcome")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nMODEL: c ~ g;\n"
        << "ERROR: d.dat:3: field 2 (g): varies within id 10, but MODEL (line 4 of test.imp) has it predict the "
           "level-2 outcome \"c\": a categorical predictor of a level-2 outcome must be constant within each cluster.";
    QTest::newRow("nominal predictor with one category in every cluster, random slope")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: c;\nMODEL: x ~ c | c;\n"
        << "ERROR: test.imp:4: MODEL: \"c\" is constant within the level-2 clusters (a level-2 variable), so its "
           "slope cannot vary between them; random slopes are for level-1 predictors of level-1 outcomes.";
    // s is constant within every cluster but the first: a slip in a level-2 variable.
    QTest::newRow("nominal level-2 predictor varying in one cluster")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: s;\nMODEL: x ~ s;\n"
        << "ERROR: d.dat:3: field 5 (s): varies within id 10 (1 of 9 clusters) but is constant within the others; a "
           "level-2 variable must be constant within each cluster.";
    // One category in every cluster makes c a level-2 variable: a random intercept per
    // category of a level-1 outcome would not be identified, and the level rules say so.
    QTest::newRow("one category in every cluster")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: c;\nMODEL: c ~ x;\n"
        << "ERROR: test.imp:4: MODEL: \"c\" is a level-2 variable, and \"x\" varies within its clusters; a level-2 "
           "outcome can only have predictors of its level or above.";
}

void TestEngineClusterNominal::badInputFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, message);
    // Nine clusters of three; c is constant within each cluster and takes three values.
    // s is c but for the second row of the first cluster.
    QString rows = "id g x c s\n";
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4 %5\n").arg(10 + j).arg(1 + (i + j) % 3).arg((i * 7 + j) % 5).arg(j % 3)
                        .arg(j == 0 && i == 1 ? 2 : j % 3);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error), error.c_str());
    zarvo::Dataset d;
    zarvo::Model model;
    const bool ok = zarvo::readDataText(rows.toStdString(), "d.dat", {}, d, error)
                    && zarvo::buildMultilevelModel(syntaxSpec, d, "d.dat", model, error);
    QVERIFY(!ok);
    QCOMPARE(QString::fromStdString(error), message);
}

QTEST_APPLESS_MAIN(TestEngineClusterNominal)
#include "tst_engineclusternominal.moc"
