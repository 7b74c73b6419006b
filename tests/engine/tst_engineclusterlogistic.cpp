// Binary logistic outcomes with CLUSTERID: known coefficients and random-effect
// variances recovered from simulated clustered data with fixed seeds (tolerances in
// posterior SDs), also with an incomplete level-2 predictor and as a level-2 outcome;
// imputed categories; and input they cannot fit refused with the file and line.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <QtTest>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

using fixtures::Fit;
using fixtures::fitClusters;

// logit P(y = 1) = -0.3 + 0.8 x + 0.5 w + u0 + u1 x, sd(u0) = 0.8, sd(u1) = slopeSd, in
// J clusters of m rows (x a student variable with a school part, w a school one). w
// is missing for a school with probability pW, more often where the school's first
// outcome is 0 (at random given the outcomes); y is missing completely at random with
// probability pY. With `schoolOutcome`, y is a school variable instead:
// logit P(y = 1) = -0.3 + 0.8 w.
zarvo::Dataset simulate(std::uint64_t seed, int clusters, int size, double slopeSd, double pW, double pY,
                        bool schoolOutcome = false)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "w"};
    d.columns.assign(4, {});
    auto draw = [&](double eta) { return rng.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0; };
    for (int j = 0; j < clusters; ++j) {
        const double w = rng.normal(), part = 0.5 * rng.normal();
        const double u0 = 0.8 * rng.normal(), u1 = slopeSd * rng.normal();
        const double y2 = draw(-0.3 + 0.8 * w);
        bool wMissing = false;
        for (int i = 0; i < size; ++i) {
            const double x = part + rng.normal();
            const double y = schoolOutcome ? y2 : draw(-0.3 + 0.8 * x + 0.5 * w + u0 + u1 * x);
            if (i == 0)
                wMissing = rng.uniform() < (y == 0.0 ? 1.5 * pW : 0.5 * pW);
            d.columns[0].push_back(7 * j + 3);
            d.columns[1].push_back(rng.uniform() < pY ? std::nan("") : y);
            d.columns[2].push_back(x);
            d.columns[3].push_back(wMissing ? std::nan("") : w);
        }
    }
    return d;
}

} // namespace

class TestEngineClusterLogistic : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void recoversAnIncompleteBinaryPredictor();
    void imputesCategories();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineClusterLogistic::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversKnownParameters", "recoversAnIncompleteBinaryPredictor");
}

void TestEngineClusterLogistic::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<int>("seed");
    QTest::addColumn<double>("slopeSd");
    QTest::addColumn<double>("pW");
    QTest::addColumn<bool>("schoolOutcome");
    QTest::addColumn<QStringList>("checks"); // "kind|detail|truth"

    const QString head = "DATA: d.dat;\nCLUSTERID: id;\nLOGISTIC: y;\nSEED: 7;\nBURN: 500;\nITERATIONS: 2000;\n";
    const QStringList fixed{"Beta|Intercept|-0.3", "Beta|x|0.8", "Beta|w|0.5", "Odds Ratio|x|2.2255",
                            "Variance|L2 Intercept (i)|0.64"};
    QTest::newRow("random intercept") << head + "MODEL: y ~ x w;\n" << 61 << 0.0 << 0.0 << false << fixed;
    // A slope's variance is weakly identified by a dozen binary outcomes per cluster:
    // larger clusters.
    QTest::newRow("random slope") << head + "MODEL: y ~ x w | x;\n" << 62 << 0.5 << 0.0 << false
                                  << fixed + QStringList{"Variance|L2 x|0.25", "Variance|L2 (i), x|0"};
    QTest::newRow("incomplete level-2 predictor") << head + "MODEL: y ~ x w;\n" << 63 << 0.0 << 0.25 << false
                                                  << fixed + QStringList{"Odds Ratio|w|1.6487"};
    QTest::newRow("level-2 outcome") << head + "MODEL: y ~ w;\n" << 64 << 0.0 << 0.0 << true
                                     << QStringList{"Beta|Intercept|-0.3", "Beta|w|0.8"};
}

void TestEngineClusterLogistic::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(int, seed);
    QFETCH(double, slopeSd);
    QFETCH(double, pW);
    QFETCH(bool, schoolOutcome);
    QFETCH(QStringList, checks);
    const int clusters = schoolOutcome ? 400 : slopeSd > 0.0 ? 100 : 150;
    const Fit f = fitClusters(syntax.toStdString(), simulate(static_cast<std::uint64_t>(seed), clusters, slopeSd > 0.0 ? 30 : 12, slopeSd, pW, 0.0,
                                                     schoolOutcome));
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // Labels as without clusters: an intercept, no thresholds, no residual variance (pi^2/3).
    QCOMPARE(fixtures::parameter(saved, "y", "Threshold", "Th 1"), -1);
    QCOMPARE(fixtures::parameter(saved, "y", "Variance", "Residual Var."), -1);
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

void TestEngineClusterLogistic::recoversAnIncompleteBinaryPredictor()
{
    // logit P(y = 1) = -0.5 + 0.5 x + 1.5 b + u, sd(u) = 0.5, b = [0.5 x + e > 0]
    // missing at 50% where y = 1 (10% otherwise). Its categories are drawn with the
    // likelihood of the logistic equation given each row's Polya-Gamma working variance;
    // with the logistic distribution's variance in its place instead, b's slope came
    // out near 2.0.
    zarvo::Rng rng(65);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "b"};
    d.columns.assign(4, {});
    for (int j = 0; j < 200; ++j) {
        const double u = 0.5 * rng.normal();
        for (int i = 0; i < 10; ++i) {
            const double x = rng.normal();
            const double b = 0.5 * x + rng.normal() > 0.0 ? 1.0 : 0.0;
            const double y = rng.uniform() < 1.0 / (1.0 + std::exp(0.5 - 0.5 * x - 1.5 * b - u)) ? 1.0 : 0.0;
            d.columns[0].push_back(j);
            d.columns[1].push_back(y);
            d.columns[2].push_back(x);
            d.columns[3].push_back(rng.uniform() < (y > 0.0 ? 0.5 : 0.1) ? std::nan("") : b);
        }
    }
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nLOGISTIC: y;\nORDINAL: b;\nMODEL: y ~ x b;\nSEED: 5;\n"
                              "BURN: 500;\nITERATIONS: 1500;\n",
                              d);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    for (const auto& [detail, truth] : std::vector<std::pair<std::string, double>>{{"Intercept", -0.5}, {"x", 0.5}, {"b", 1.5}}) {
        const int p = fixtures::parameter(saved, "y", "Beta", detail);
        QVERIFY2(p >= 0, detail.c_str());
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        const double gap = std::fabs(ps.mean - truth) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(detail.c_str()).arg(ps.mean).arg(ps.sd).arg(gap)));
    }
}

void TestEngineClusterLogistic::imputesCategories()
{
    // A missing logistic outcome that predicts nothing is integrated out and imputed as
    // one of its two codes, observed values kept; an incomplete level-2 predictor is
    // imputed once per cluster.
    const zarvo::Dataset data = simulate(71, 30, 8, 0.0, 0.3, 0.2);
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nLOGISTIC: y;\nMODEL: y ~ x w;\nBURN: 50;\nITERATIONS: 100;\nNIMPS: 3;\n",
                      data);
    QVERIFY2(f.ok, f.error.c_str());
    QCOMPARE(f.result.imputations.size(), std::size_t(3));
    const zarvo::Model saved = f.model.saved();
    std::set<double> seen;
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
        for (std::size_t i = 0; i < data.rows(); ++i) {
            if (i % 8)
                QCOMPARE(set[3][i], set[3][i - 1]); // w: one value per cluster
            if (!std::isnan(data.columns[1][i])) {
                QCOMPARE(set[1][i], data.columns[1][i]);
                continue;
            }
            QVERIFY2(set[1][i] == 0.0 || set[1][i] == 1.0, qPrintable(QString::number(set[1][i])));
            seen.insert(set[1][i]);
        }
    }
    QCOMPARE(seen.size(), std::size_t(2)); // the imputations are draws, not one category
}

void TestEngineClusterLogistic::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    // Six clusters of three; w and c are constant within each cluster, y takes 0 to 2.
    QString rows = "id y x w c\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4 %5\n").arg(10 + j).arg((i + j) % 3).arg((i * 7 + j) % 5).arg(j % 3).arg(j % 2);
    QTest::newRow("logistic outcome with three categories")
        << "DATA: d.dat;\nCLUSTERID: id;\nLOGISTIC: y;\nMODEL: y ~ x w;\n" << rows
        << "ERROR: test.imp:3: LOGISTIC: \"y\" has 3 categories; the logistic link is for binary variables (use "
           "ORDINAL for more).";
    // An outcome with one value in every cluster is a level-2 variable: its clusters'
    // intercepts would not be identified as random effects of a level-1 outcome.
    QTest::newRow("level-2 logistic outcome on a level-1 predictor")
        << "DATA: d.dat;\nCLUSTERID: id;\nLOGISTIC: c;\nMODEL: c ~ x;\n" << rows
        << "ERROR: test.imp:4: MODEL: \"c\" is a level-2 variable, and \"x\" varies within its clusters; a level-2 "
           "outcome can only have predictors of its level or above.";
}

void TestEngineClusterLogistic::badInputFails()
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
                    && zarvo::buildMultilevelModel(syntaxSpec, d, "d.dat", model, error);
    QVERIFY(!ok);
    QCOMPARE(QString::fromStdString(error), message);
}

QTEST_APPLESS_MAIN(TestEngineClusterLogistic)
#include "tst_engineclusterlogistic.moc"
