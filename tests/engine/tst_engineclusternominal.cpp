// Nominal outcomes with CLUSTERID: each category's latent regression, with random
// effects of its own, recovered from simulated clustered data with fixed seeds
// (tolerances in posterior SDs); imputed categories; and input it cannot fit refused
// with the file and line.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <QtTest>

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

} // namespace

class TestEngineClusterNominal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void imputesCategories();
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

void TestEngineClusterNominal::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message");
    QTest::newRow("nominal predictor")
        << "DATA: d.dat;\nCLUSTERID: id;\nNOMINAL: g;\nMODEL: x ~ g;\n"
        << "ERROR: test.imp:3: NOMINAL: \"g\" is a predictor; nominal predictors are not supported together with "
           "CLUSTERID yet.";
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
    QString rows = "id g x c\n";
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4\n").arg(10 + j).arg(1 + (i + j) % 3).arg((i * 7 + j) % 5).arg(j % 3);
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
