// Samplers, PSR, effective sample size and quantiles of the engine.

#include "chains/progress.h"
#include "base/fast_rng.h"
#include "base/rng.h"
#include "base/stats.h"

#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using zarvo::Rng;
using zarvo::Series;
using zarvo::durationText;
using zarvo::ProgressLines;

namespace {

using Chains = std::vector<std::vector<double>>;

// The Series point into the given chains and copy no draws, so the chains must outlive them. A
// braced list passed directly in a call is fine, as it lives until the whole expression has been
// evaluated.
std::vector<Series> seriesOf(const Chains& chains)
{
    std::vector<Series> out;
    for (const auto& c : chains)
        out.push_back(Series{c.data(), c.size(), 1});
    return out;
}

// The Kolmogorov-Smirnov distance of draws to the standard normal restricted to
// (a, inf) (upper tails, accurate far out).
double distanceAbove(std::vector<double> x, double a)
{
    // The draws come by value because sorting changes them, and the callers' order has to stay.
    std::sort(x.begin(), x.end());
    // This is P(Z > z). Taken as 1 minus the CDF it would round to 0 far out, where erfc still
    // gives full relative accuracy.
    const auto upper = [](double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); };
    const double qa = upper(a);
    double distance = 0.0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // P(X <= x given X > a) is 1 - upper(x) / upper(a). For a = -inf the divisor is 1 and this
        // is the plain normal CDF.
        const double cdf = 1.0 - upper(x[i]) / qa;
        // The empirical CDF jumps from i/n to (i + 1)/n at the i-th sorted draw, so the largest
        // gap can lie on either side of the jump and both are looked at.
        distance = std::max({distance, (static_cast<double>(i) + 1.0) / n - cdf, cdf - static_cast<double>(i) / n});
    }
    return distance;
}

double normalPdf(double z)
{
    return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
}

// Written with erfc(-z), so that small probabilities in the left tail keep their digits.
double normalCdf(double z)
{
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

} // namespace

// Test tables keep their cells as QVariant, which needs the type to be known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(Chains)

class TestEngineStats : public QObject
{
    Q_OBJECT

private slots:
    // The random tests start from fixed seeds, so a statistical bound that holds once holds on
    // each run of the same code. A change to a sampler that uses its random numbers in another
    // order draws a new sample, against which the bounds are tested afresh.
    void psrMatchesCodaFormula_data();
    void psrMatchesCodaFormula();
    void psrDegenerateChains();
    void nonFiniteDrawsHaveNoPsrOrEss_data();
    void nonFiniteDrawsHaveNoPsrOrEss();
    void essOfKnownProcesses_data();
    void essOfKnownProcesses();
    void quantileInterpolates_data();
    void quantileInterpolates();
    void quantileOfChainsEqualsSortedQuantile_data();
    void quantileOfChainsEqualsSortedQuantile();
    void normalMoments();
    void gammaMoments_data();
    void gammaMoments();
    void truncatedNormalMoments_data();
    void truncatedNormalMoments();
    void truncatedNormalOfNonFiniteArgumentsEnds_data();
    void truncatedNormalOfNonFiniteArgumentsEnds();
    void fastNormalsFollowTheirDistribution_data();
    void fastNormalsFollowTheirDistribution();
    void normalAboveOfEdgeArguments();
    void batchedNormalsAboveFollowTheirDistribution();
    void polyaGammaMoments_data();
    void polyaGammaMoments();
    void streamsAreReproducibleAndDistinct();
    void progressLinesComeAtASteadyPace_data();
    void progressLinesComeAtASteadyPace();
    void durationsReadAsClockTimes();
};

void TestEngineStats::psrMatchesCodaFormula_data()
{
    QTest::addColumn<Chains>("chains");
    QTest::addColumn<double>("expected");
    // By hand: chain means 3 and 4, variances 2.5 and 2.5 (n = 5, m = 2).
    // W = 2.5, B = n var(means) = 2.5, var.w = 0, var.b = 2 B^2 / 1 = 12.5,
    // cov.wb = 0 (equal variances). V = 4/5 * 2.5 + 3/2 * 2.5/5 = 2.75,
    // var.V = (4^2 * 0 + (3/2)^2 * 12.5 + 0) / 25 = 1.125,
    // df.V = 2 * 2.75^2 / 1.125 = 13.444..., df.adj = 16.444/14.444 = 1.138462,
    // R2 = 4/5 + 3/2 * (1/5) * (2.5/2.5) = 1.1, PSR = sqrt(1.138462 * 1.1).
    QTest::newRow("two shifted chains") << Chains{{1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}} << std::sqrt(1.1 * 16.444444444444444 / 14.444444444444444);
    // Same formula worked with unequal chain variances (every term of
    // var.V present): n = 4, means 0.65 and 0.225, variances 0.49667 and
    // 0.28917.
    QTest::newRow("unequal variances") << Chains{{0.5, 1.5, -0.2, 0.8}, {0.1, -0.4, 0.9, 0.3}} << 1.1495909039831234;
    // Three chains, one far away: a clearly unconverged set.
    QTest::newRow("three chains") << Chains{{1, 3, 2, 5, 4, 6}, {2, 2, 3, 1, 4, 3}, {5, 6, 7, 5, 6, 8}} << 2.140907598232019;
}

void TestEngineStats::psrMatchesCodaFormula()
{
    QFETCH(Chains, chains);
    QFETCH(double, expected);
    QVERIFY(std::fabs(zarvo::psr(seriesOf(chains)) - expected) < 1e-12);
}

void TestEngineStats::psrDegenerateChains()
{
    // With no variance within or between the chains the ratio would be 0/0; equal constant chains
    // count as converged.
    QCOMPARE(zarvo::psr(seriesOf({{2, 2, 2}, {2, 2, 2}})), 1.0);
    // The chains differ but do not vary themselves, so the variance between them is divided by 0
    // and the result is infinite.
    QVERIFY(std::isinf(zarvo::psr(seriesOf({{2, 2, 2}, {3, 3, 3}}))));
    // A single chain leaves no variance between chains to compare with, and in the next check
    // chains of unequal length have no PSR either.
    QVERIFY(std::isnan(zarvo::psr(seriesOf({{1, 2, 3}}))));
    QVERIFY(std::isnan(zarvo::psr(seriesOf({{1, 2, 3}, {1, 2}}))));
}

void TestEngineStats::nonFiniteDrawsHaveNoPsrOrEss_data()
{
    QTest::addColumn<Chains>("chains");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN chains") << Chains{{nan, nan, nan}, {nan, nan, nan}};
    QTest::newRow("one NaN draw") << Chains{{1, 2, nan, 3}, {2, 1, 3, 2}};
    QTest::newRow("an infinite draw") << Chains{{1, 2, inf, 3}, {2, 1, 3, 2}};
    // Each draw is finite here, but the square of 1e300 is beyond the largest double, about
    // 1.8e308. A check of the single draws would therefore miss this case.
    QTest::newRow("sums that overflow") << Chains{{1e300, -1e300, 1e300}, {1e300, 1e300, -1e300}};
}

void TestEngineStats::nonFiniteDrawsHaveNoPsrOrEss()
{
    // A chain that is not numbers has not converged: its PSR and N_eff are
    // unknown ("-" in the output), never 1 and 0.
    QFETCH(Chains, chains);
    QVERIFY2(std::isnan(zarvo::psr(seriesOf(chains))), qPrintable(QString::number(zarvo::psr(seriesOf(chains)))));
    QVERIFY2(std::isnan(zarvo::effectiveSampleSize(seriesOf(chains))),
             qPrintable(QString::number(zarvo::effectiveSampleSize(seriesOf(chains)))));
}

void TestEngineStats::essOfKnownProcesses_data()
{
    QTest::addColumn<double>("rho");
    // An AR(1) process has ESS n (1 - rho) / (1 + rho).
    QTest::newRow("independent") << 0.0;
    QTest::newRow("rho 0.5") << 0.5;
    QTest::newRow("rho 0.9") << 0.9;
    // Draws that alternate tell more about the mean than independent ones: 80000 * 1.3 / 0.7 is
    // about 148571, so the ESS may not be capped at the number of draws.
    QTest::newRow("negative rho") << -0.3;
}

void TestEngineStats::essOfKnownProcesses()
{
    QFETCH(double, rho);
    const std::size_t n = 40000;
    Chains chains(2, std::vector<double>(n));
    for (int c = 0; c < 2; ++c) {
        // Each chain has a seed of its own; with a shared one the chains would be copies of each
        // other.
        Rng rng(Rng::chainSeed(7, c));
        double x = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Scaling the new noise by sqrt(1 - rho^2) keeps the variance of x at 1. The start at
            // 0 is not a draw from that distribution, but its effect shrinks by the factor rho
            // each step and is nothing in 40000 draws.
            x = rho * x + std::sqrt(1.0 - rho * rho) * rng.normal();
            chains[static_cast<std::size_t>(c)][i] = x;
        }
    }
    // For rho = 0.9 the 80000 draws count as 80000 * 0.1 / 1.9, about 4211.
    const double expected = 2.0 * static_cast<double>(n) * (1.0 - rho) / (1.0 + rho);
    const double ess = zarvo::effectiveSampleSize(seriesOf(chains));
    QVERIFY2(std::fabs(ess / expected - 1.0) < 0.1, qPrintable(QString("ESS %1, expected %2").arg(ess).arg(expected)));
}

void TestEngineStats::quantileInterpolates_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("expected");
    // Sorted 1, 2, 4, 8: position (n - 1) p, linear between neighbours.
    QTest::newRow("minimum") << 0.0 << 1.0;
    // Position 3 * 0.25 = 0.75, so three quarters of the way from 1 to 2.
    QTest::newRow("quarter") << 0.25 << 1.75;
    QTest::newRow("median") << 0.5 << 3.0;
    // Position 3 * 0.975 = 2.925, so 4 + 0.925 * 4 = 7.7.
    QTest::newRow("97.5%") << 0.975 << 7.7;
    QTest::newRow("maximum") << 1.0 << 8.0;
}

void TestEngineStats::quantileInterpolates()
{
    QFETCH(double, p);
    QFETCH(double, expected);
    QVERIFY(std::fabs(zarvo::quantileSorted({1, 2, 4, 8}, p) - expected) < 1e-12);
}

void TestEngineStats::quantileOfChainsEqualsSortedQuantile_data()
{
    // Draws of two chains that the histogram passes must narrow down:
    // large, tied, clustered at both ends, constant.
    QTest::addColumn<int>("shape");
    // Draws per chain; the quantile is taken over both chains, so over twice as many.
    QTest::addColumn<int>("n");
    QTest::newRow("normal, small") << 0 << 50;
    QTest::newRow("normal, large") << 0 << 60000;
    QTest::newRow("heavy ties") << 1 << 60000;
    QTest::newRow("two far clusters") << 2 << 60000;
    QTest::newRow("one value") << 3 << 20000;
    QTest::newRow("one outlier") << 4 << 60000;
}

void TestEngineStats::quantileOfChainsEqualsSortedQuantile()
{
    QFETCH(int, shape);
    QFETCH(int, n);
    Chains chains(2, std::vector<double>(static_cast<std::size_t>(n)));
    Rng rng(3);
    for (auto& chain : chains)
        for (double& v : chain) {
            const double z = rng.normal();
            switch (shape) {
            case 0: v = z; break;
            // Rounding leaves only some twenty different values among 120000 draws, so a quantile
            // falls inside a long run of equal ones.
            case 1: v = std::round(2.0 * z); break;
            // The range is 2e9 wide while each cluster spreads by about 1e-3. Bins of equal width
            // over the range put a whole cluster into one bin, so a single pass cannot tell its
            // draws apart.
            case 2: v = (z > 0 ? 1e9 : -1e9) + 1e-3 * rng.normal(); break;
            case 3: v = 0.25; break;
            // About 12 of the 120000 draws become 1e300, which stretches the range so far that the
            // ordinary draws share one bin at first.
            default: v = rng.uniform() < 1e-4 ? 1e300 : z; break;
            }
        }
    std::vector<double> pooled = chains[0];
    pooled.insert(pooled.end(), chains[1].begin(), chains[1].end());
    std::sort(pooled.begin(), pooled.end());
    // The odd fraction puts the position just below a whole number: for n = 50 it is 99 * 0.505 =
    // 49.995. Together with 0.5, at 49.5, this tests the weights between the two middle draws, and
    // 0 and 1 test the ends.
    for (double p : {0.0, 0.025, 0.5, 0.5 + 0.5 / (2.0 * n), 0.975, 1.0})
        QCOMPARE(zarvo::quantile(seriesOf(chains), p), zarvo::quantileSorted(pooled, p));
}

void TestEngineStats::normalMoments()
{
    Rng rng(11);
    const int n = 200000;
    double s = 0, s2 = 0, s4 = 0;
    for (int i = 0; i < n; ++i) {
        const double z = rng.normal(3.0, 2.0);
        s += z;
        s2 += (z - 3.0) * (z - 3.0);
        // The fourth power is taken on the standard scale, so the mean of these terms is the
        // kurtosis without further division.
        s4 += std::pow((z - 3.0) / 2.0, 4);
    }
    // Four standard errors of the mean, 4 * 2 / sqrt(200000), about 0.018.
    QVERIFY(std::fabs(s / n - 3.0) < 4.0 * 2.0 / std::sqrt(n));
    // Dividing by 4, the square of the sd, makes the expected value 1. The relative standard error
    // is sqrt(2 / n), about 0.003, well inside the bound.
    QVERIFY(std::fabs(s2 / n / 4.0 - 1.0) < 0.02);
    QVERIFY(std::fabs(s4 / n - 3.0) < 0.1); // kurtosis of a normal
}

void TestEngineStats::gammaMoments_data()
{
    QTest::addColumn<double>("shape");
    QTest::newRow("0.3 (boosted)") << 0.3;
    QTest::newRow("1") << 1.0;
    QTest::newRow("2.5") << 2.5;
    QTest::newRow("500") << 500.0;
}

void TestEngineStats::gammaMoments()
{
    QFETCH(double, shape);
    Rng rng(Rng::chainSeed(3, 1));
    const int n = 200000;
    double s = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double g = rng.gamma(shape);
        // Small shapes pile their draws up near 0, but a draw of exactly 0 is not allowed.
        QVERIFY(g > 0.0);
        s += g;
        s2 += g * g;
    }
    const double m = s / n;
    const double v = s2 / n - m * m;
    // Mean and variance of Gamma(shape, 1) are both the shape.
    QVERIFY2(std::fabs(m - shape) < 5.0 * std::sqrt(shape / n), qPrintable(QString::number(m)));
    // The spread of this ratio is largest for shape 0.3, where it is about 0.01, so 5% leaves room
    // for chance in each row.
    QVERIFY2(std::fabs(v / shape - 1.0) < 0.05, qPrintable(QString::number(v)));
}

void TestEngineStats::truncatedNormalMoments_data()
{
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("upper half") << 0.0 << 1.0 << 0.0 << inf;
    QTest::newRow("far right tail") << 0.0 << 1.0 << 4.0 << inf;
    // On the standard scale the upper bound is (0 - 2) / 0.5 = -4, the mirror image of the row
    // before.
    QTest::newRow("far left tail, shifted") << 2.0 << 0.5 << -inf << 0.0;
    QTest::newRow("around the mode") << 1.0 << 2.0 << -1.0 << 3.0;
    QTest::newRow("short interval near the mode") << 0.0 << 1.0 << -0.1 << 0.2;
    // Only about one normal draw in ten million falls in here, so plain draws repeated until one
    // fits would take far too long.
    QTest::newRow("short interval in a tail") << 0.0 << 1.0 << 5.0 << 5.1;
    QTest::newRow("bounded tail interval") << 0.0 << 1.0 << 1.0 << 4.0;
}

void TestEngineStats::truncatedNormalMoments()
{
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(double, lower);
    QFETCH(double, upper);
    Rng rng(99);
    const int n = 100000;
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = rng.truncatedNormal(mean, sd, lower, upper);
        // Both bounds are excluded here, while the test of extreme arguments below accepts a draw
        // equal to a bound because of rounding.
        QVERIFY(x > lower && x < upper);
        s += x;
    }
    const double a = (lower - mean) / sd, b = (upper - mean) / sd;
    const double pa = std::isinf(a) ? 0.0 : normalPdf(a), pb = std::isinf(b) ? 0.0 : normalPdf(b);
    const double mass = normalCdf(b) - normalCdf(a);
    // The mean of a truncated normal. For the upper half it is 0.3989 / 0.5, about 0.798.
    const double expected = mean + sd * (pa - pb) / mass;
    // The truncated distribution's sd is below sd: 5 standard errors.
    QVERIFY2(std::fabs(s / n - expected) < 5.0 * sd / std::sqrt(n),
             qPrintable(QString("mean %1, expected %2").arg(s / n).arg(expected)));
}

void TestEngineStats::truncatedNormalOfNonFiniteArgumentsEnds_data()
{
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<bool>("number"); // a finite draw is expected
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN mean") << nan << 1.0 << 0.0 << inf << false;
    QTest::newRow("infinite mean") << inf << 1.0 << 0.0 << inf << false;
    QTest::newRow("-inf mean, interval around 0") << -inf << 1.0 << -1.0 << 1.0 << false;
    QTest::newRow("infinite sd") << 0.0 << inf << 0.0 << inf << false;
    QTest::newRow("NaN sd") << 0.0 << nan << 0.0 << inf << false;
    QTest::newRow("NaN bound") << 0.0 << 1.0 << nan << 1.0 << false;
    // The upper bound divided by the sd is -1e600, which overflows to -inf. No number lies between
    // the bounds then, so NaN is the answer although the sd and the upper bound are finite.
    QTest::newRow("both bounds -inf on the standard scale") << 0.0 << 1e-300 << -inf << -1e300 << false;
    QTest::newRow("far tail, lo * lo overflows") << 0.0 << 1.0 << 1e200 << inf << true;
    // The bounds differ by one part in 1e13, with only some hundreds of doubles between them, and
    // the square of the lower one overflows too.
    QTest::newRow("far tail, short interval") << 0.0 << 1.0 << 1e200 << 1.0000000000001e200 << true;
    // Found by fuzz_rng: the draw rounded to just below its lower bound.
    QTest::newRow("tiny sd, rounding at the bound") << 1.529738287313871e-308 << 5.856143229026789e-278
                                                    << 1.800805611108987e-255 << 1.0000000000000346 << true;
    // Found by fuzz_rng: bounds near the largest double on the standard scale never ended.
    QTest::newRow("bounds near the largest double") << 3.7548946137021773 << 1.533021091211939e-308 << -1.000000581238055
                                                    << 1.0 << true;
}

void TestEngineStats::truncatedNormalOfNonFiniteArgumentsEnds()
{
    // In a child process with an alarm: a rejection loop that never ends is a
    // failure here, not a hung test.
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(bool, number);
    // The child has its own copy of the process and reports through its exit status alone. It must
    // not use QVERIFY, which would return from the function and let a second process go on with
    // the tests.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // If the time runs out, SIGALRM ends the child by its default action, which the parent
        // sees as WIFSIGNALED.
        alarm(10);
        Rng rng(7);
        const double z = rng.truncatedNormal(mean, sd, lower, upper);
        // The bounds themselves count as inside, since at these magnitudes a draw may round onto
        // one.
        const bool ok = number ? std::isfinite(z) && z >= lower && z <= upper : std::isnan(z);
        // _exit leaves without running exit handlers or flushing output buffers copied from the
        // parent, which would otherwise be printed twice.
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // The signal is checked first, so that a loop without end and a wrong value give different
    // messages; the exit status means something only if the child ended by itself.
    QVERIFY2(!WIFSIGNALED(status), "truncatedNormal did not return within 10 s");
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, number ? "expected a draw within the bounds" : "expected NaN");
}

void TestEngineStats::fastNormalsFollowTheirDistribution_data()
{
    // a: the draws are normalAbove(a); NaN: the ziggurat normal itself.
    QTest::addColumn<double>("a");
    QTest::addColumn<int>("count");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Many draws: a wrong layer of the ziggurat moves the CDF by about 1/256 of a layer's mass.
    QTest::newRow("ziggurat normal") << nan << 1000000;
    // No truncation is left at this bound, so the draws must follow the whole normal distribution.
    QTest::newRow("above -inf") << -std::numeric_limits<double>::infinity() << 20000;
    QTest::newRow("above -1.5") << -1.5 << 20000;
    QTest::newRow("above 0") << 0.0 << 20000;
    QTest::newRow("above 0.4 (half-normal)") << 0.4 << 20000;
    // This row and the one for 1 lie on either side of the change of method given in their names,
    // where a mistake in the switch would show.
    QTest::newRow("above 0.999 (half-normal)") << 0.999 << 20000;
    QTest::newRow("above 1 (exponential)") << 1.0 << 20000;
    QTest::newRow("above 3") << 3.0 << 20000;
    QTest::newRow("above 8") << 8.0 << 20000;
}

void TestEngineStats::fastNormalsFollowTheirDistribution()
{
    // The Kolmogorov-Smirnov distance to the exact CDF (upper tails, accurate far out),
    // below its 0.1% critical value; the ziggurat's tail beyond its base layer also by
    // its share and mean.
    QFETCH(double, a);
    QFETCH(int, count);
    const bool plain = std::isnan(a);
    Rng rng(Rng::chainSeed(2027, 0));
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x) {
        v = plain ? rng.zigguratNormal() : rng.normalAbove(a);
        QVERIFY(std::isfinite(v) && (plain || v > a));
    }
    std::sort(x.begin(), x.end());
    const auto upper = [](double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); };
    // The plain normal is not truncated, so nothing is divided out and the CDF below is the
    // ordinary one.
    const double qa = plain ? 1.0 : upper(a);
    double distance = 0.0;
    const double n = count;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double cdf = 1.0 - upper(x[i]) / qa;
        distance = std::max({distance, (static_cast<double>(i) + 1.0) / n - cdf, cdf - static_cast<double>(i) / n});
    }
    // The bound is about 0.0138 for 20000 draws and 0.00195 for a million.
    QVERIFY2(distance < 1.95 / std::sqrt(n), qPrintable(QString("KS distance %1").arg(distance)));
    if (plain) {
        const double r = 3.6541528853610088; // the base layer's edge
        // Both tails together hold a share of only about 0.00026, far below the KS bound of
        // 0.00195. A wrong tail could pass the check above, so it is counted and averaged here.
        double beyond = 0.0, excess = 0.0;
        for (double v : x)
            if (std::fabs(v) > r) {
                beyond += 1.0;
                excess += std::fabs(v) - r;
            }
        const double share = 2.0 * upper(r);
        // About 258 of the million draws are expected beyond the edge, give or take 64. The count
        // is close to Poisson, so its standard deviation is the square root of its mean.
        QVERIFY2(std::fabs(beyond - n * share) < 4.0 * std::sqrt(n * share), qPrintable(QString::number(beyond)));
        // E(Z - r | Z > r) = phi(r) / (1 - Phi(r)) - r, about 0.24 with an SD of about 0.22.
        const double expected = normalPdf(r) / upper(r) - r;
        QVERIFY2(std::fabs(excess / beyond - expected) < 4.0 * 0.25 / std::sqrt(beyond),
                 qPrintable(QString("%1 against %2").arg(excess / beyond).arg(expected)));
    }
}

void TestEngineStats::normalAboveOfEdgeArguments()
{
    Rng rng(5);
    QVERIFY(std::isnan(rng.normalAbove(std::numeric_limits<double>::quiet_NaN())));
    // No number lies above infinity, so the answer is NaN and not a search without end.
    QVERIFY(std::isnan(rng.normalAbove(std::numeric_limits<double>::infinity())));
    const double far = rng.normalAbove(1e200); // a * a overflows
    // Neighbouring doubles near 1e200 are much further apart than the draw's distance from the
    // bound, so the draw may equal the bound and ">" would be too strict.
    QVERIFY(std::isfinite(far) && far >= 1e200);
}

void TestEngineStats::batchedNormalsAboveFollowTheirDistribution()
{
    // One batch whose rows take every sampler in turn (the rows of a probit equation
    // mix them): each row's draw must follow its own bound's distribution, whatever
    // round of the batch ends it, and a bound that is not a number or infinite gives
    // NaN. Two generators seeded alike give the same draws.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> kinds = {-inf, -1.5, 0.0, 0.4, 0.999, 1.0, 3.0, 8.0, nan, inf, 1e200};
    const std::size_t each = 20000;
    std::vector<double> bounds(kinds.size() * each);
    // The kinds take turns, so row r has bound kinds[r % 11] and neighbouring rows need different
    // samplers.
    for (std::size_t r = 0; r < bounds.size(); ++r)
        bounds[r] = kinds[r % kinds.size()];
    // Each FastRng is seeded from an Rng of its own, so both start alike even if seeding draws
    // from the Rng.
    Rng rng(Rng::chainSeed(2027, 1)), again(Rng::chainSeed(2027, 1));
    zarvo::FastRng fast, twin;
    fast.seed(rng);
    twin.seed(again);
    std::vector<double> draws(bounds.size()), twinDraws(bounds.size());
    fast.normalsAbove(bounds.data(), draws.data(), bounds.size());
    twin.normalsAbove(bounds.data(), twinDraws.data(), bounds.size());
    // NaN is not equal to itself, so two NaN in the same row have to be accepted explicitly.
    QVERIFY(std::equal(draws.begin(), draws.end(), twinDraws.begin(),
                       [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const double a = kinds[k];
        std::vector<double> x;
        // Starting at k and stepping by the number of kinds picks exactly the rows with bound
        // kinds[k], which gives 20000 draws.
        for (std::size_t r = k; r < draws.size(); r += kinds.size())
            x.push_back(draws[r]);
        // Only +inf leaves no room above it; -inf is an ordinary bound and goes on to the checks
        // below.
        if (std::isnan(a) || (std::isinf(a) && a > 0)) {
            QVERIFY(std::all_of(x.begin(), x.end(), [](double v) { return std::isnan(v); }));
            continue;
        }
        // So far out that a draw rounds to the bound itself: at least the bound.
        const bool huge = a > 1e100;
        QVERIFY2(std::all_of(x.begin(), x.end(), [a, huge](double v) { return std::isfinite(v) && (v > a || (huge && v == a)); }),
                 qPrintable(QString("a draw outside (%1, inf)").arg(a)));
        // The tail probability above 1e200 is 0 in double precision, so the CDF in distanceAbove()
        // would be 0/0.
        if (huge)
            continue;
        const double distance = distanceAbove(x, a);
        QVERIFY2(distance < 1.95 / std::sqrt(static_cast<double>(each)),
                 qPrintable(QString("above %1: KS distance %2").arg(a).arg(distance)));
    }
    // The next batch goes on with the stream: other draws, as good.
    std::vector<double> next(bounds.size());
    fast.normalsAbove(bounds.data(), next.data(), bounds.size());
    // Row 1 has the bound -1.5. A row with a NaN bound would prove nothing here, as NaN differs
    // from itself anyway.
    QVERIFY(next[1] != draws[1]);
    std::vector<double> x;
    for (std::size_t r = 1; r < next.size(); r += kinds.size())
        x.push_back(next[r]);
    // The rows from 1 on in steps of 11 all have the bound -1.5, so this shows that the second
    // batch follows the same distribution.
    QVERIFY(distanceAbove(x, -1.5) < 1.95 / std::sqrt(static_cast<double>(each)));
}

void TestEngineStats::polyaGammaMoments_data()
{
    QTest::addColumn<double>("z");
    QTest::newRow("0") << 0.0;
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("-2 (symmetric in z)") << -2.0;
    QTest::newRow("6") << 6.0;
    QTest::newRow("40 (the exponential proposal almost never)") << 40.0;
}

void TestEngineStats::polyaGammaMoments()
{
    QFETCH(double, z);
    Rng rng(Rng::chainSeed(5, 2));
    const int n = 200000;
    double s = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double w = rng.polyaGamma(z);
        QVERIFY(w > 0.0);
        s += w;
        s2 += w * w;
    }
    const double m = s / n;
    const double v = s2 / n - m * m;
    // PG(1, z): mean tanh(z/2) / (2z), variance (sinh z - z) / (4 z^3 cosh^2(z/2)); 1/4 and 1/24 at 0.
    const double a = std::fabs(z);
    // At z = 0 both formulas are 0/0, so the limits 1/4 and 1/24 are used. For z = 40 the mean is
    // tanh(20) / 80, about 0.0125.
    const double mean = a < 1e-8 ? 0.25 : std::tanh(a / 2) / (2 * a);
    const double var = a < 1e-8 ? 1.0 / 24 : (std::sinh(a) - a) / (4 * a * a * a * std::cosh(a / 2) * std::cosh(a / 2));
    // The standard error comes from the exact variance and not from v, so a sampler that spreads
    // too much cannot widen its own bound.
    QVERIFY2(std::fabs(m - mean) < 5.0 * std::sqrt(var / n), qPrintable(QString("mean %1, expected %2").arg(m).arg(mean)));
    QVERIFY2(std::fabs(v / var - 1.0) < 0.05, qPrintable(QString("variance %1, expected %2").arg(v).arg(var)));
}

void TestEngineStats::streamsAreReproducibleAndDistinct()
{
    // a and b have the same seed and chain number and must agree draw by draw; c differs in the
    // chain number alone.
    Rng a(Rng::chainSeed(42, 0)), b(Rng::chainSeed(42, 0)), c(Rng::chainSeed(42, 1));
    int differ = 0;
    for (int i = 0; i < 1000; ++i) {
        const double x = a.normal();
        QCOMPARE(b.normal(), x);
        if (c.normal() != x)
            ++differ;
    }
    // Two separate streams practically never give the same double, so even one match in the same
    // place is an error.
    QCOMPARE(differ, 1000);
    QVERIFY(Rng::chainSeed(42, 0) != Rng::chainSeed(43, 0));
}

void TestEngineStats::progressLinesComeAtASteadyPace_data()
{
    QTest::addColumn<double>("secondsPerIteration");
    QTest::addColumn<QList<int>>("percents");
    // 1000 iterations reported one by one on a clock that runs at the given pace:
    // a line needs both 2% more and one second more than the last one.
    QTest::newRow("a second is 10%") << 0.0101 << QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // Here 2% is 20 iterations and takes 20 s, so the percentage is the limit and there are fifty
    // lines. The lambda is called on the spot to build the list.
    QTest::newRow("2% take longer than a second") << 1.0 << [] {
        QList<int> p;
        for (int k = 2; k <= 100; k += 2)
            p << k;
        return p;
    }();
    // One second takes 286 iterations, so lines come at 286, 572 and 858, shown as 28, 57 and 85
    // with the fraction cut off. The last line comes only half a second later: completion does not
    // wait for the full second.
    QTest::newRow("a second is 35%") << 0.0035 << QList<int>{28, 57, 85, 100};
    // The whole run takes 0.9 s, so no line ever becomes due, and the closing one is left out too.
    QTest::newRow("done within a second: silent") << 0.0009 << QList<int>{};
}

void TestEngineStats::progressLinesComeAtASteadyPace()
{
    QFETCH(double, secondsPerIteration);
    QFETCH(QList<int>, percents);
    // The groups are the percentage, the phase, the iteration and the time left. The last one is
    // optional because the final line has no time left to give.
    const QRegularExpression form(QStringLiteral(
        "^Progress: +(\\d{1,3})% \\((burn-in|sampling|done)\\), (\\d+) of 1000 iterations, (?:[0-9.]+ s|[0-9:]+) elapsed(, about (?:\\d+ s|[0-9:]+) left)?\n$"));
    // The object remembers the last line it gave, so one object serves the whole run and the calls
    // must come in order.
    ProgressLines lines;
    QList<int> seen;
    for (int done = 1; done <= 1000; ++done) {
        // The clock is an argument, so the test needs no waiting. The last argument says whether
        // the run is still in burn-in, here for the first 400 iterations.
        const std::string line = lines.update(done, 1000, done * secondsPerIteration, done <= 400);
        if (line.empty())
            continue;
        const QRegularExpressionMatch m = form.match(QString::fromStdString(line));
        QVERIFY2(m.hasMatch(), line.c_str());
        seen << m.captured(1).toInt();
        const QString phase = m.captured(2);
        // "done" goes before the other two phases: iteration 1000 is past burn-in and would
        // otherwise count as sampling.
        QCOMPARE(phase, done == 1000 ? QStringLiteral("done") : done <= 400 ? QStringLiteral("burn-in")
                                                                            : QStringLiteral("sampling"));
        QCOMPARE(m.captured(3).toInt(), done);
        QCOMPARE(m.captured(4).isEmpty(), done == 1000);
    }
    QCOMPARE(seen, percents);
    // Nothing more once complete, also when told again.
    QVERIFY(lines.update(1000, 1000, 2000.0, false).empty());
}

void TestEngineStats::durationsReadAsClockTimes()
{
    // The flag asks for one decimal, which is shown only below a minute: 125.4 with the same flag
    // reads 2:05 below.
    QCOMPARE(durationText(3.14, true), std::string("3.1 s"));
    QCOMPARE(durationText(4.0, false), std::string("4 s"));
    QCOMPARE(durationText(59.0, false), std::string("59 s"));
    QCOMPARE(durationText(60.0, false), std::string("1:00"));
    QCOMPARE(durationText(125.4, true), std::string("2:05"));
    // 3725 is 1 * 3600 + 2 * 60 + 5; minutes and seconds are padded to two digits after the hour.
    QCOMPARE(durationText(3725.0, false), std::string("1:02:05"));
}

QTEST_GUILESS_MAIN(TestEngineStats)
#include "tst_enginestats.moc"
