// Ordinal and binary probit outcomes with CLUSTERID: known thresholds, slopes and
// random-effect variances recovered from simulated clustered data with fixed seeds
// (tolerances in posterior SDs), imputed categories, and input they cannot fit refused
// with the file, line and field; the overrelaxed step of the random-intercept variance
// against the exact conditional.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"
#include "steps/cluster_steps.h"
#include "steps/overrelaxed_variance.h"

#include <QtTest>

#include <QRegularExpression>

#include <cmath>
#include <set>

namespace {

using fixtures::Fit;
using fixtures::fitClusters;

// z = 0.6 x + 0.4 w + u0 + u1 x + e, e ~ N(0, 1), with J clusters of m rows; the
// outcome is the number of cuts below z. sd(u0) = 0.7, sd(u1) = slopeSd; y missing
// completely at random with probability pY.
zarvo::Dataset simulate(std::uint64_t seed, int clusters, int size, const std::vector<double>& cuts, double slopeSd,
                        double pY)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "w"};
    d.columns.assign(4, {});
    for (int j = 0; j < clusters; ++j) {
        const double w = rng.normal();
        const double u0 = 0.7 * rng.normal(), u1 = slopeSd * rng.normal();
        for (int i = 0; i < size; ++i) {
            const double x = 0.3 * w + rng.normal();
            const double z = 0.6 * x + 0.4 * w + u0 + u1 * x + rng.normal();
            double y = 0.0;
            for (double c : cuts)
                y += z > c ? 1.0 : 0.0;
            d.columns[0].push_back(5 * j + 2);
            d.columns[1].push_back(rng.uniform() < pY ? std::nan("") : y + 1.0); // categories 1, 2, ...
            d.columns[2].push_back(x);
            d.columns[3].push_back(w);
        }
    }
    return d;
}

} // namespace

class TestEngineClusterProbit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void imputesCategories();
    void overrelaxedVarianceKeepsItsConditional();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineClusterProbit::init()
{
    ZARVO_SPLIT_LONG_RUNS("recoversKnownParameters");
}

void TestEngineClusterProbit::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<int>("seed");
    QTest::addColumn<QList<double>>("cuts");
    QTest::addColumn<double>("slopeSd");
    QTest::addColumn<QStringList>("checks"); // "kind|detail|truth"

    const QString head = "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: y;\nSEED: 5;\nBURN: 500;\nITERATIONS: 2000;\n";
    const QStringList slopes{"Beta|x|0.6", "Beta|w|0.4", "Variance|L2 Intercept (i)|0.49"};
    QTest::newRow("ordinal, random intercept")
        << head + "MODEL: y ~ x w;\n" << 31 << QList<double>{0.0, 1.2} << 0.0
        << slopes + QStringList{"Threshold|Th 1|0", "Threshold|Th 2|1.2"};
    // A binary outcome's latent responses are drawn in one batch where the block step
    // draws its effects: with random intercepts alone and with a random slope.
    QTest::newRow("binary, random intercept")
        << head + "MODEL: y ~ x w;\n" << 34 << QList<double>{0.3} << 0.0 << slopes + QStringList{"Threshold|Th 1|0.3"};
    QTest::newRow("binary, random slope")
        << head + "MODEL: y ~ x w | x;\n" << 32 << QList<double>{0.3} << 0.5
        << slopes + QStringList{"Threshold|Th 1|0.3", "Variance|L2 x|0.25", "Variance|L2 (i), x|0"};
    QTest::newRow("ordinal, random slope")
        << head + "MODEL: y ~ x w | x;\n" << 33 << QList<double>{-0.5, 0.4, 1.1} << 0.5
        << slopes + QStringList{"Threshold|Th 1|-0.5", "Threshold|Th 3|1.1", "Variance|L2 x|0.25"};
}

void TestEngineClusterProbit::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(int, seed);
    QFETCH(QList<double>, cuts);
    QFETCH(double, slopeSd);
    QFETCH(QStringList, checks);
    const Fit f = fitClusters(syntax.toStdString(), simulate(static_cast<std::uint64_t>(seed), 150, 12,
                                                     std::vector<double>(cuts.begin(), cuts.end()), slopeSd, 0.0));
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = f.model.saved();
    // Labels as without clusters: thresholds, no intercept, no residual variance (fixed at 1).
    QCOMPARE(fixtures::parameter(saved, "y", "Beta", "Intercept"), -1);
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

void TestEngineClusterProbit::imputesCategories()
{
    // A missing ordinal outcome that predicts nothing is integrated out and imputed as
    // one of its categories, observed values kept.
    const zarvo::Dataset data = simulate(41, 30, 8, {0.0, 1.0}, 0.0, 0.2);
    const Fit f = fitClusters("DATA: d.dat;\nCLUSTERID: id;\nORDINAL: y;\nMODEL: y ~ x w;\nBURN: 50;\nITERATIONS: 100;\nNIMPS: 3;\n",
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
    QVERIFY(seen.size() >= 2); // the imputations are draws, not one category
}

void TestEngineClusterProbit::overrelaxedVarianceKeepsItsConditional()
{
    // With the random intercepts held fixed, the variance's draws (with the Huang-Wand
    // auxiliary) must have the exact distribution given them, which quadrature gives:
    // p(tau | u) ~ tau^(-(J + 1) / 2) (1 + tau / (nu A^2))^(-(nu + 1) / 2) exp(-S / (2 tau)).
    // Ten clusters make the inverse gamma skewed, so that a wrong Jacobian or ratio in the
    // Metropolis-Hastings correction shows; the inverse-gamma Gibbs step checks the
    // quadrature.
    const std::string syntax = "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: y;\nMODEL: y ~ x w;\n";
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(zarvo::parseSyntax(syntax, "test.imp", syntaxSpec, error), error.c_str());
    zarvo::Model model;
    QVERIFY2(zarvo::buildMultilevelModel(syntaxSpec, simulate(51, 10, 5, {0.0}, 0.0, 0.0), "d.dat", model, error),
             error.c_str());
    QCOMPARE(model.clusters2, std::size_t(10));
    QVERIFY(zarvo::OverrelaxedVarianceStep::applies(model, 0));
    const double nu = zarvo::kHuangWandNu, scale = model.equations[0].scaleL2[0];
    const std::size_t equations = model.equations.size();
    zarvo::ChainState state;
    state.u.assign(equations, Eigen::MatrixXd());
    state.sigma.assign(equations, Eigen::MatrixXd::Constant(1, 1, 1.0));
    state.aux.assign(equations, Eigen::VectorXd::Constant(1, 1.0));
    zarvo::Rng rng(52);
    state.u[0].resize(10, 1);
    for (int j = 0; j < 10; ++j)
        state.u[0](j, 0) = 0.6 * rng.normal();
    const double squares = state.u[0].squaredNorm();
    // The exact moments of tau, on a grid of log tau (J = 10: tau^-4.5 with the Jacobian tau).
    double mass = 0.0, first = 0.0, second = 0.0;
    for (double t = -10.0; t < 6.0; t += 1e-3) {
        const double tau = std::exp(t);
        const double density = std::exp(-4.5 * t - 0.5 * (nu + 1.0) * std::log1p(tau / (nu * scale * scale)) - squares / (2.0 * tau));
        mass += density;
        first += density * tau;
        second += density * tau * tau;
    }
    const double mean = first / mass, meanSquare = second / mass;
    zarvo::OverrelaxedVarianceStep overrelaxed(model, 0);
    zarvo::Covariance2Step gibbs(model, 0);
    for (zarvo::Conditional* step : {static_cast<zarvo::Conditional*>(&overrelaxed), static_cast<zarvo::Conditional*>(&gibbs)}) {
        // Batch means give the Monte Carlo SEs of both moments.
        const int batches = 40, size = 1000;
        std::vector<double> means, squaresMeans;
        double lagged = 0.0, previous = state.sigma[0](0, 0), all = 0.0, allSquares = 0.0;
        for (int b = 0; b < batches; ++b) {
            double sum = 0.0, sumSquares = 0.0;
            for (int i = 0; i < size; ++i) {
                QVERIFY(step->update(state, rng, error));
                const double tau = state.sigma[0](0, 0);
                sum += tau;
                sumSquares += tau * tau;
                lagged += (tau - mean) * (previous - mean);
                previous = tau;
            }
            means.push_back(sum / size);
            squaresMeans.push_back(sumSquares / size);
            all += sum;
            allSquares += sumSquares;
        }
        const double n = batches * size;
        const auto se = [&](const std::vector<double>& m, double centre) {
            double v = 0.0;
            for (double x : m)
                v += (x - centre) * (x - centre);
            return std::sqrt(v / (batches - 1) / batches);
        };
        const QString which = step == &gibbs ? "Gibbs" : "overrelaxed";
        QVERIFY2(std::fabs(all / n - mean) < 4.0 * se(means, all / n),
                 qPrintable(QString("%1: E tau %2, exact %3, SE %4").arg(which).arg(all / n).arg(mean).arg(se(means, all / n))));
        QVERIFY2(std::fabs(allSquares / n - meanSquare) < 4.0 * se(squaresMeans, allSquares / n),
                 qPrintable(QString("%1: E tau^2 %2, exact %3").arg(which).arg(allSquares / n).arg(meanSquare)));
        // The point of the move: successive draws on opposite sides of the mean (less so
        // with ten clusters, where the auxiliary, drawn afresh, is much of beta).
        const double autocorrelation = lagged / n / (meanSquare - mean * mean);
        if (step == &overrelaxed)
            QVERIFY2(autocorrelation < -0.1, qPrintable(QString("lag-1 autocorrelation %1").arg(autocorrelation)));
    }
}

void TestEngineClusterProbit::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    // Six clusters of three; w and c are constant within each cluster.
    QString rows = "id y x w c\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4 %5\n").arg(10 + j).arg((i + j) % 3).arg((i * 7 + j) % 5).arg(j % 3).arg(j % 2);
    QString slipped = rows;
    slipped.replace("\n13 1 0 0 1\n", "\n13 1 0 0 0\n");
    QTest::newRow("categorical level-2 predictor varying within a cluster")
        << "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: c;\nMODEL: y ~ x w;\nw ~ c;\n" << slipped
        << "ERROR: d.dat:12: field 5 (c): varies within id 13, but MODEL (line 5 of test.imp) has it predict the "
           "level-2 outcome \"w\": a categorical predictor of a level-2 outcome must be constant within each cluster.";
    QTest::newRow("outcome with a single category")
        << "DATA: d.dat;\nCLUSTERID: id;\nORDINAL: c;\nMODEL: c ~ x;\n" << QString(rows).replace(QRegularExpression(" [01]\n"), " 1\n")
        << "ERROR: test.imp:3: ORDINAL: \"c\" has one observed category (1); a categorical variable needs at least two.";
}

void TestEngineClusterProbit::badInputFails()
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

QTEST_APPLESS_MAIN(TestEngineClusterProbit)
#include "tst_engineclusterprobit.moc"
