// Count outcomes (COUNT): known coefficients, dispersion and random-intercept
// variance recovered from simulated negative binomial and Poisson data with fixed
// seeds (tolerances in posterior SDs), with and without clusters (Poisson too) and
// with an incomplete normal predictor (of a Poisson outcome too), a level-1 or level-2
// incomplete count predictor; the Polya-Gamma and Poisson variates' moments;
// imputed counts are whole numbers; and counts the model cannot take refused with
// the file, line and field.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <QtTest>

#include <cmath>
#include <set>

namespace {

using fixtures::Fit;

// log mu = 0.5 + 0.4 x - 0.3 z (+ u, sd(u) = 0.5, in clusters of `size`), y ~ NB(r, mu)
// (r <= 0: Poisson). x is missing with probability pX, more often where y is large
// (at random given y); y is missing completely at random with probability pY.
zarvo::Dataset simulate(std::uint64_t seed, int clusters, int size, double r, double pX, double pY)
{
    // The columns are filled in the order of names, and the tests index them by position: 1 is y,
    // 2 is x. The two missingness draws are consumed in every row, even when pX or pY is 0, so for
    // a given seed, shape and r the values underneath stay the same and just the holes change.
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"id", "y", "x", "z"};
    d.columns.assign(4, {});
    for (int j = 0; j < clusters; ++j) {
        // A single cluster gets no random intercept and takes no draw for one; its variance could
        // not be told from the fixed intercept.
        const double u = clusters > 1 ? 0.5 * rng.normal() : 0.0;
        for (int i = 0; i < size; ++i) {
            const double x = rng.normal(), z = rng.uniform() < 0.4 ? 1.0 : 0.0;
            const double mu = std::exp(0.5 + 0.4 * x - 0.3 * z + u);
            // A gamma draw with shape r, scaled by mu / r, has mean mu and variance mu^2 / r, so
            // the Poisson draw around it is negative binomial with variance mu + mu^2 / r: for r =
            // 2 and mu = 2 that is 4, twice the Poisson variance. r = 0 takes the plain branch,
            // which also avoids dividing by it.
            const double y = rng.poisson(r > 0.0 ? rng.gamma(r) * mu / r : mu);
            // The ids run 1, 4, 7, ..., so they cannot double as row or cluster indices.
            d.columns[0].push_back(3 * j + 1);
            d.columns[1].push_back(rng.uniform() < pY ? std::nan("") : y);
            // With pX = 0.3, x is missing with probability 0.45 where y > 2 and 0.15 elsewhere.
            // The simulated y is used here even if it was just blanked, so x is missing at random
            // only as long as pY is 0; no test in this file sets both probabilities above 0.
            d.columns[2].push_back(rng.uniform() < (y > 2.0 ? 1.5 * pX : 0.5 * pX) ? std::nan("") : x);
            d.columns[3].push_back(z);
        }
    }
    return d;
}

// Looks a parameter of outcome "y" up by its labels and summarizes its draws. The outcome is
// fixed, so a test that reads the equation of another variable has to do the lookup itself.
zarvo::ParameterSummary summary(const Fit& f, const std::string& kind, const std::string& detail)
{
    const zarvo::Model saved = f.model.saved();
    const int p = fixtures::parameter(saved, "y", kind, detail);
    // An unknown label gives an empty summary instead of a failure here. The recovery tests
    // therefore require sd > 0 before they divide by it, which turns a misspelt label into a
    // failure that names the check.
    if (p < 0)
        return {};
    return zarvo::summarize(f.result, static_cast<std::size_t>(p));
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, which supplies its rows. The tests keep no shared state: whatever is random starts from a
// seed set inside the test, so running one alone or in another order gives the same draws.
class TestEngineCounts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() by its name before the test functions; it is not a test itself.
    void init();
    void variatesHaveTheirMoments();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void recoversLong_data();
    void recoversLong();
    void imputesWholeCounts();
    void imputesCountPredictor_data();
    void imputesCountPredictor();
    void incompleteOrdinalPredictorWithClusters();
    void badInputFails_data();
    void badInputFails();
};

void TestEngineCounts::init()
{
    // The slot is named by a string, which the compiler does not check: renaming recoversLong
    // means changing it here as well.
    ZARVO_SPLIT_LONG_RUNS("recoversLong");
}

void TestEngineCounts::variatesHaveTheirMoments()
{
    // PG(b, z): mean b tanh(z/2) / (2z), variance b (sinh z - z) / (4 z^3 cosh^2(z/2));
    // Poisson: mean and variance the mean, on both sides of the switch at 10.
    zarvo::Rng rng(11);
    // With 40000 draws the relative standard error of a variance is about sqrt(2 / 40000) = 0.7%
    // for a near-normal variate and about 1.2% for Poisson(0.3), which has heavier tails, so the
    // 5% limits below leave room for noise. The means are held to 4 standard errors.
    const int draws = 40000;
    // The pairs are (b, z). They cover z = 0, where the formulas need their limits, a b that is
    // not whole, negative z, on whose sign the distribution does not depend, and a b in the
    // thousands.
    const double cases[][2] = {{0.5, 0.0}, {3.0, 1.5}, {12.0, -4.0}, {10002.0, -8.0}};
    for (const auto& c : cases) {
        const double b = c[0], z = c[1];
        double sum = 0.0, squares = 0.0;
        for (int k = 0; k < draws; ++k) {
            const double x = rng.polyaGamma(b, z);
            QVERIFY(x > 0.0);
            sum += x;
            squares += x * x;
        }
        const double mean = sum / draws, variance = squares / draws - mean * mean;
        // With h = |z| / 2 the mean b tanh(z/2) / (2z) becomes b tanh(h) / (4h): for b = 3 and z =
        // 1.5, h is 0.75 and the mean about 0.635. At z = 0 both formulas are 0 / 0, hence the
        // limits b / 4 and b / 24. The variance can keep the signed z, because sinh z - z and z^3
        // change sign together.
        const double h = 0.5 * std::fabs(z);
        const double trueMean = h == 0.0 ? b / 4.0 : b * std::tanh(h) / (4.0 * h);
        const double trueVariance = h == 0.0 ? b / 24.0 : b * (std::sinh(z) - z) / (4.0 * z * z * z * std::cosh(h) * std::cosh(h));
        QVERIFY2(std::fabs(mean - trueMean) < 4.0 * std::sqrt(trueVariance / draws),
                 qPrintable(QString("PG(%1, %2): mean %3, not %4").arg(b).arg(z).arg(mean).arg(trueMean)));
        QVERIFY2(std::fabs(variance / trueVariance - 1.0) < 0.05,
                 qPrintable(QString("PG(%1, %2): variance %3, not %4").arg(b).arg(z).arg(variance).arg(trueVariance)));
    }
    // Two means on either side of the switch, so that both ways of drawing are tested.
    for (double m : {0.3, 4.0, 25.0, 400.0}) {
        double sum = 0.0, squares = 0.0;
        for (int k = 0; k < draws; ++k) {
            const double x = rng.poisson(m);
            // The variate is returned as a double, so that it is whole has to be checked.
            QCOMPARE(x, std::floor(x));
            sum += x;
            squares += x * x;
        }
        const double mean = sum / draws, variance = squares / draws - mean * mean;
        QVERIFY2(std::fabs(mean - m) < 4.0 * std::sqrt(m / draws), qPrintable(QString("Poisson(%1): mean %2").arg(m).arg(mean)));
        QVERIFY2(std::fabs(variance / m - 1.0) < 0.05, qPrintable(QString("Poisson(%1): variance %2").arg(m).arg(variance)));
    }
}

void TestEngineCounts::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<int>("clusters");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("pX");
    QTest::addColumn<QStringList>("checks"); // "kind|detail|truth"
    // recoversLong lengthens the run by replacing the exact texts "BURN: 200;" and "ITERATIONS:
    // 600;". If they are spelt differently here, that replacement finds nothing and the long test
    // quietly runs the short chains.
    const QString head = "DATA: d.dat;\nMODEL: y ~ x z;\nSEED: 3;\nBURN: 200;\nITERATIONS: 600;\n";
    // The rate ratio is the exponential of the slope: exp(0.4) = 1.49182.
    const QStringList beta{"Beta|Intercept|0.5", "Beta|x|0.4", "Beta|z|-0.3", "Rate Ratio|x|1.49182"};
    // After the syntax come clusters, size, r and pX. The syntax and the numbers must agree: r is
    // 0 exactly where the family is poisson, and clusters exceeds 1 exactly where CLUSTERID is
    // given.
    QTest::newRow("negative binomial") << head + "COUNT: y;\n" << 1 << 1500 << 2.0 << 0.0 << beta + QStringList{"Dispersion|r|2"};
    QTest::newRow("Poisson") << head + "COUNT: poisson = y;\n" << 1 << 1500 << 0.0 << 0.0 << beta;
    QTest::newRow("Poisson, incomplete predictor") << head + "COUNT: poisson = y;\n" << 1 << 1500 << 0.0 << 0.3 << beta;
    QTest::newRow("negative binomial, incomplete predictor")
        << head + "COUNT: negbin = y;\n" << 1 << 1500 << 2.0 << 0.3 << beta + QStringList{"Dispersion|r|2"};
    // 60 clusters of 25 keep the 1500 rows of the cases above. The intercept variance to recover
    // is 0.5^2 = 0.25, from the SD used in simulate().
    QTest::newRow("negative binomial with clusters")
        << head + "CLUSTERID: id;\nCOUNT: y;\n" << 60 << 25 << 2.0 << 0.0
        << beta + QStringList{"Dispersion|r|2", "Variance|L2 Intercept (i)|0.25"};
    QTest::newRow("Poisson with clusters") << head + "CLUSTERID: id;\nCOUNT: poisson = y;\n" << 60 << 25 << 0.0 << 0.0
                                           << beta + QStringList{"Variance|L2 Intercept (i)|0.25"};
}

void TestEngineCounts::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(int, clusters);
    QFETCH(int, size);
    QFETCH(double, r);
    QFETCH(double, pX);
    QFETCH(QStringList, checks);
    // The seed follows from the shape: 1541 for the one-level rows and 125 for those with
    // clusters. Cases of the same shape thus share a seed, and changing a size changes the data
    // altogether.
    const zarvo::Dataset data = simulate(static_cast<std::uint64_t>(40 + size + clusters), clusters, size, r, pX, 0.0);
    const Fit f = clusters > 1 ? fixtures::fitClusters(syntax.toStdString(), data) : fixtures::fit(syntax.toStdString(), data);
    QVERIFY2(f.ok, f.error.c_str());
    // No residual variance, standardized coefficients or R2 on the log scale.
    QCOMPARE(fixtures::parameter(f.model.saved(), "y", "Variance", "Residual Var."), -1);
    QCOMPARE(fixtures::parameter(f.model.saved(), "y", "Standardized Beta", "x"), -1);
    // The dispersion must be listed for the negative binomial and absent for Poisson, so both
    // directions are compared at once.
    QCOMPARE(fixtures::parameter(f.model.saved(), "y", "Dispersion", "r") >= 0, r > 0.0);
    for (const QString& check : checks) {
        const QStringList c = check.split('|');
        const zarvo::ParameterSummary ps = summary(f, c[0].toStdString(), c[1].toStdString());
        // This has to come before the division: it catches a label that was not found as well as a
        // parameter whose draws never moved.
        QVERIFY2(ps.sd > 0.0, qPrintable(check));
        const double gap = std::fabs(ps.mean - c[2].toDouble()) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
        // The PSR compares the spread between chains with that within them and is close to 1 once
        // they agree. Without it, a mean could pass merely because badly mixed chains inflate the
        // SD it is measured against.
        QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(check).arg(ps.psr)));
    }
}

void TestEngineCounts::recoversLong_data()
{
    // The same rows serve both tests, so a case added there is run at both lengths.
    recoversKnownParameters_data();
}

void TestEngineCounts::recoversLong()
{
    // Larger samples and longer chains: the same truths, and the posterior SDs shrink as
    // they should (below 0.06 for the slope of x).
    QFETCH(QString, syntax);
    QFETCH(int, clusters);
    QFETCH(int, size);
    QFETCH(double, r);
    QFETCH(double, pX);
    QFETCH(QStringList, checks);
    // The factor for the sample size: one-level cases grow from 1500 to 6000 rows, and cases with
    // clusters from 60 to 240 clusters of 25, also 6000 rows.
    const int scale = 4;
    const QString longer = QString(syntax).replace("ITERATIONS: 600;", "ITERATIONS: 3000;").replace("BURN: 200;", "BURN: 1000;");
    // The number of clusters grows, not their size, because the intercept variance is learned from
    // the number of clusters; longer clusters would hardly narrow its posterior. The seed's base
    // of 80 instead of 40 gives data unrelated to the short test's.
    const zarvo::Dataset data = simulate(static_cast<std::uint64_t>(80 + size + clusters), clusters > 1 ? clusters * scale : 1,
                                         clusters > 1 ? size : size * scale, r, pX, 0.0);
    const Fit f = clusters > 1 ? fixtures::fitClusters(longer.toStdString(), data) : fixtures::fit(longer.toStdString(), data);
    QVERIFY2(f.ok, f.error.c_str());
    for (const QString& check : checks) {
        const QStringList c = check.split('|');
        const zarvo::ParameterSummary ps = summary(f, c[0].toStdString(), c[1].toStdString());
        QVERIFY2(ps.sd > 0.0, qPrintable(check));
        const double gap = std::fabs(ps.mean - c[2].toDouble()) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
        // The longer chains are held to a stricter limit than the 1.1 of the short runs.
        QVERIFY2(ps.psr < 1.05, qPrintable(QString("%1: PSR %2").arg(check).arg(ps.psr)));
    }
    QVERIFY(summary(f, "Beta", "x").sd < 0.06);
}

void TestEngineCounts::imputesWholeCounts()
{
    // A missing count outcome that predicts nothing is integrated out and imputed as a
    // whole number of 0 or more, observed values kept; with and without clusters.
    for (const bool clustered : {false, true}) {
        // Both shapes have 300 rows, about a quarter of them without y. x stays complete, so y is
        // the one variable to impute.
        const zarvo::Dataset data = simulate(91, clustered ? 20 : 1, clustered ? 15 : 300, 1.5, 0.0, 0.25);
        const std::string syntax = std::string("DATA: d.dat;\nCOUNT: y;\nMODEL: y ~ x z;\nBURN: 50;\nITERATIONS: 100;\nNIMPS: 3;\n")
                                   + (clustered ? "CLUSTERID: id;\n" : "");
        const Fit f = clustered ? fixtures::fitClusters(syntax, data) : fixtures::fit(syntax, data);
        QVERIFY2(f.ok, f.error.c_str());
        QCOMPARE(f.result.imputations.size(), std::size_t(3));
        // The writers read a model with clusters as saved() gives it, one without as it is.
        const zarvo::Model saved = clustered ? f.model.saved() : f.model;
        // Pools the imputed values over the missing cells and the three imputations.
        std::set<double> seen;
        for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
            const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
            for (std::size_t i = 0; i < data.rows(); ++i) {
                // The completed data keep the rows and columns of the input, so index 1 is y in
                // both and a row can be compared with itself.
                if (!std::isnan(data.columns[1][i])) {
                    QCOMPARE(set[1][i], data.columns[1][i]);
                    continue;
                }
                QVERIFY2(set[1][i] >= 0.0 && set[1][i] == std::floor(set[1][i]), qPrintable(QString::number(set[1][i])));
                seen.insert(set[1][i]);
            }
        }
        QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size()))); // draws, not one value
    }
}

void TestEngineCounts::imputesCountPredictor_data()
{
    QTest::addColumn<bool>("clustered");
    // 1 means that c and x vary from row to row, 2 that they are constant within a cluster. Level
    // 2 makes sense only with clustered set.
    QTest::addColumn<int>("level"); // of c and x
    QTest::newRow("one level") << false << 1;
    QTest::newRow("with clusters") << true << 1;
    QTest::newRow("level-2 count") << true << 2;
}

void TestEngineCounts::imputesCountPredictor()
{
    // y = 1 + 0.4 c - 0.5 x + e with c ~ NB(2, exp(0.8 + 0.3 x)) missing at random (more
    // often where y is high): c's automatic model is a count model on x, its imputations
    // whole numbers, and the regression of y recovers its slopes.
    // With clusters (40 of 30) both equations have random intercepts, sd 0.4 and 0.5.
    // A level-2 count (c and x per cluster, 200 of 6): one value per cluster, missing
    // more often where the cluster's first y is high; only y has a random intercept.
    QFETCH(bool, clustered);
    QFETCH(int, level);
    zarvo::Rng rng(57);
    zarvo::Dataset d;
    d.names = {"id", "y", "c", "x"};
    d.columns.assign(4, {});
    // 1200 rows make 200 clusters of 6 or 40 of 30. The one-level case also gets ids in blocks of
    // 30, but its syntax has no CLUSTERID and no intercepts are drawn for it.
    const int size = level == 2 ? 6 : 30;
    // These live outside the loop because a cluster's values must last from its first row to its
    // last: the intercepts u (of c) and v (of y) and, for a level-2 count, x, c and whether c is
    // missing.
    double u = 0.0, v = 0.0, x = 0.0, c = 0.0;
    bool missing = false;
    for (int i = 0; i < 1200; ++i) {
        const bool first = i % size == 0;
        if (clustered && first) {
            // A level-2 count has one value per cluster, so an intercept of its own could not be
            // separated from the count's dispersion.
            u = level == 2 ? 0.0 : 0.4 * rng.normal();
            v = 0.5 * rng.normal();
        }
        if (level == 1 || first) {
            x = rng.normal();
            // The same gamma mixture as in simulate(), with r = 2. It reads u, which must
            // therefore be drawn first.
            c = rng.poisson(rng.gamma(2.0) * std::exp(0.8 + 0.3 * x + u) / 2.0);
        }
        const double y = 1.0 + 0.4 * c - 0.5 * x + v + rng.normal();
        // Missingness depends on y, which is always observed, so c is missing at random. At level
        // 2 it is decided once, from the first row's y, and holds for the whole cluster; decided
        // row by row, it would leave the cluster's count readable from another of its rows.
        if (level == 1 || first)
            missing = rng.uniform() < (y > 2.0 ? 0.4 : 0.15);
        d.columns[0].push_back(i / size + 1);
        d.columns[1].push_back(y);
        d.columns[2].push_back(missing ? std::nan("") : c);
        d.columns[3].push_back(x);
    }
    // COUNT names the predictor c, not the outcome y, and MODEL has no equation for c.
    const std::string syntax = std::string("DATA: d.dat;\nCOUNT: c;\nMODEL: y ~ c x;\nSEED: 8;\nBURN: 300;\nITERATIONS: 700;\nNIMPS: 2;\n")
                               + (clustered ? "CLUSTERID: id;\n" : "");
    const Fit f = clustered ? fixtures::fitClusters(syntax, d) : fixtures::fit(syntax, d);
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model saved = clustered ? f.model.saved() : f.model;
    // The parameters come from two equations, so the outcome is part of the lookup and summary(),
    // which reads y alone, does not serve here.
    const struct
    {
        const char* outcome;
        const char* kind;
        const char* detail;
        double truth;
    } checks[] = {{"y", "Beta", "c", 0.4}, {"y", "Beta", "x", -0.5}, {"c", "Beta", "x", 0.3}, {"c", "Dispersion", "r", 2.0}};
    // Inside this loop c is the check and hides the simulated count of the same name.
    for (const auto& c : checks) {
        const int p = fixtures::parameter(saved, c.outcome, c.kind, c.detail);
        QVERIFY2(p >= 0, c.detail);
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        const double gap = std::fabs(ps.mean - c.truth) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1 %2 %3: mean %4, SD %5").arg(c.outcome, c.kind, c.detail).arg(ps.mean).arg(ps.sd)));
        QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1 %2: PSR %3").arg(c.outcome, c.detail).arg(ps.psr)));
    }
    std::set<double> seen;
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(saved, f.result, j);
        for (std::size_t i = 0; i < d.rows(); ++i)
            if (std::isnan(d.columns[2][i])) {
                QVERIFY2(set[2][i] >= 0.0 && set[2][i] == std::floor(set[2][i]), qPrintable(QString::number(set[2][i])));
                seen.insert(set[2][i]);
                // Comparing with the row above is enough: the cluster is missing as a whole, so
                // its equal neighbours chain back to its first row. That first row is skipped
                // because the row above it belongs to another cluster.
                if (level == 2 && i % size != 0) // one value per cluster
                    QCOMPARE(set[2][i], set[2][i - 1]);
            }
    }
    QVERIFY(seen.size() >= 4);
}

void TestEngineCounts::incompleteOrdinalPredictorWithClusters()
{
    // log mu = 0.2 + 0.8 z + 0.4 x + u with clusters, z binary (probit on x) and missing
    // far more often where the count is high: its missing values must see the count
    // equation through each row's working variance (with one variance for every row
    // they were pulled toward the wrong slope, several SDs off).
    zarvo::Rng rng(73);
    // 80 clusters of 25, 2000 rows, with r = 2 and an intercept SD of 0.5.
    zarvo::Dataset d;
    d.names = {"id", "y", "z", "x"};
    d.columns.assign(4, {});
    for (int j = 0; j < 80; ++j) {
        const double u = 0.5 * rng.normal();
        for (int i = 0; i < 25; ++i) {
            const double x = rng.normal();
            // A standard normal below a limit has probability Phi(limit), so this is a probit
            // model with P(z = 1) = Phi(-0.2 + 0.4 x), about 0.42 at x = 0.
            const double z = rng.normal() < -0.2 + 0.4 * x ? 1.0 : 0.0;
            const double y = rng.poisson(rng.gamma(2.0) * std::exp(0.2 + 0.8 * z + 0.4 * x + u) / 2.0);
            d.columns[0].push_back(j + 1);
            d.columns[1].push_back(y);
            // z is missing in half of the rows with y > 2 and in a tenth of the others. Since y is
            // observed, this is missing at random, but an imputation that used the count wrongly
            // would bias the slope of z.
            d.columns[2].push_back(rng.uniform() < (y > 2.0 ? 0.5 : 0.1) ? std::nan("") : z);
            d.columns[3].push_back(x);
        }
    }
    const Fit f = fixtures::fitClusters(
        "DATA: d.dat;\nCLUSTERID: id;\nCOUNT: y;\nORDINAL: z;\nMODEL: y ~ z x;\nSEED: 4;\nBURN: 300;\nITERATIONS: 700;\n", d);
    QVERIFY2(f.ok, f.error.c_str());
    // The first pair spells out its type so that the element type of the list can be deduced; the
    // bare braces after it could not supply it.
    for (const auto& [detail, truth] : {std::pair<const char*, double>{"z", 0.8}, {"x", 0.4}, {"Intercept", 0.2}}) {
        const zarvo::ParameterSummary ps = summary(f, "Beta", detail);
        const double gap = std::fabs(ps.mean - truth) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(detail).arg(ps.mean).arg(ps.sd).arg(gap)));
    }
}

void TestEngineCounts::badInputFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    // Six clusters of three.
    QString rows = "id y x w\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4\n").arg(10 + j).arg((i + j) % 4).arg((i * 7 + j) % 5).arg(j % 3);
    const QString head = "DATA: d.dat;\nCOUNT: y;\nMODEL: y ~ x;\n";
    // replace() changes the string it is called on, so each case edits a copy of rows. The leading
    // line break ties the match to the start of a line and the trailing space to the whole field,
    // so exactly one row changes.
    QTest::newRow("negative count") << head << QString(rows).replace("\n11 1 ", "\n11 -1 ")
                                    << "ERROR: d.dat:5: field 2 (y) holds -1, but COUNT (line 2 of test.imp) declares \"y\" a "
                                       "count: counts are whole numbers of 0 or more.";
    QTest::newRow("fractional count") << head << QString(rows).replace("\n12 2 ", "\n12 2.5 ")
                                      << "ERROR: d.dat:8: field 2 (y) holds 2.5, but COUNT (line 2 of test.imp) declares \"y\" "
                                         "a count: counts are whole numbers of 0 or more.";
    QTest::newRow("count and categorical") << "DATA: d.dat;\nORDINAL: y;\nCOUNT: y;\nMODEL: y ~ x;\n" << rows
                                           << "ERROR: test.imp:3: COUNT: \"y\" is declared categorical too; a variable is "
                                              "either a count or categorical.";
    QTest::newRow("centred count") << head + "CENTER: y;\n" << rows
                                   << "ERROR: test.imp:4: CENTER: \"y\" is a count; counts keep their own scale (a "
                                      "log-linear model of counts needs them).";
    QTest::newRow("unknown family") << "DATA: d.dat;\nCOUNT: zip = y;\nMODEL: y ~ x;\n" << rows
                                    << "ERROR: test.imp:2: COUNT: known count models are negbin and poisson, found \"zip\".";
    // NA is read as a missing value. It makes y incomplete while MODEL uses it as a predictor;
    // with complete counts this case would not arise.
    QTest::newRow("incomplete Poisson predictor")
        << "DATA: d.dat;\nCOUNT: poisson = y;\nMODEL: x ~ y;\n" << QString(rows).replace("\n11 1 ", "\n11 NA ")
        << "ERROR: test.imp:2: COUNT: the Poisson variable \"y\" has missing values and predicts other variables; "
           "incomplete Poisson predictors are not supported yet (negative binomial ones, the default, are).";
    QTest::newRow("selection model of a count")
        << "DATA: d.dat;\nCOUNT: y;\nMODEL: y ~ x;\nDROPOUT: y ~ x;\n" << QString(rows).replace("\n11 1 ", "\n11 NA ")
        << "ERROR: test.imp:2: COUNT: \"y\" has a selection model (DROPOUT); selection models of counts are not "
           "supported yet.";
    QTest::newRow("selection model of a count with clusters")
        << "DATA: d.dat;\nCLUSTERID: id;\nCOUNT: y;\nMODEL: y ~ x;\nDROPOUT: y ~ x;\n" << QString(rows).replace("\n11 1 ", "\n11 NA ")
        << "ERROR: test.imp:3: COUNT: \"y\" has a selection model (DROPOUT); selection models of counts are not "
           "supported yet.";
    QTest::newRow("pattern-mixture model of a count")
        << "DATA: d.dat;\nCOUNT: y;\nMODEL: y ~ x;\nMISIND: y;\nintercept = 1;\n" << QString(rows).replace("\n11 1 ", "\n11 NA ")
        << "ERROR: test.imp:2: COUNT: \"y\" has a pattern-mixture model (MISIND); pattern-mixture models of counts are "
           "not supported yet.";
    // Here the x of the row is blanked, not y, so the match covers the whole row. Without clusters
    // the same combination is fitted, as the case "Poisson, incomplete predictor" above shows.
    QTest::newRow("incomplete predictor of a Poisson outcome with clusters")
        << "DATA: d.dat;\nCLUSTERID: id;\nCOUNT: poisson = y;\nMODEL: y ~ x;\n" << QString(rows).replace("\n11 1 1 1\n", "\n11 1 NA 1\n")
        << "ERROR: test.imp:3: COUNT: the Poisson variable \"y\" has the incomplete predictor \"x\"; incomplete "
           "predictors of a Poisson outcome with clusters are not supported yet (negative binomial ones, the default, are).";
    QTest::newRow("negative count with clusters")
        << "DATA: d.dat;\nCLUSTERID: id;\nCOUNT: y;\nMODEL: y ~ x;\n" << QString(rows).replace("\n15 1 ", "\n15 -3 ")
        << "ERROR: d.dat:17: field 2 (y) holds -3, but COUNT (line 3 of test.imp) declares \"y\" a count: counts are "
           "whole numbers of 0 or more.";
}

void TestEngineCounts::badInputFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, message);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    // Syntax, data and model building may each refuse the input, and a case need not say which
    // does. The first stage to fail ends the chain, so error holds its message and no later one.
    bool ok = zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error);
    if (ok) {
        zarvo::Dataset d;
        zarvo::Model model;
        ok = zarvo::readDataText(data.toStdString(), "d.dat", {}, d, error)
             && (syntaxSpec.clusterIds.empty() ? zarvo::buildModel(syntaxSpec, d, model, error)
                                               : zarvo::buildMultilevelModel(syntaxSpec, d, "d.dat", model, error));
    }
    QVERIFY(!ok);
    // The whole text is compared, so rewording a message in the engine or shifting a line of the
    // input means updating the row.
    QCOMPARE(QString::fromStdString(error), message);
}

// The tests need no event loop, so main() creates no application object. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestEngineCounts)
#include "tst_enginecounts.moc"
