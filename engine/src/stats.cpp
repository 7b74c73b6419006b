/*
 * Summarises the draws of one or more chains: mean, variance, potential scale reduction, effective
 * sample size and quantiles. The scale reduction combines the mean and variance of the separate
 * chains, while the effective size treats each chain alone through an autoregressive fit and adds
 * up the results. Nothing is kept between calls. Too few draws give NaN for a mean, variance, PSR
 * or quantile, but contribute zero to the effective size.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Divides by the size without a check, so the vector must not be empty; psr meets this by
// returning early for fewer than two chains.
double meanOf(const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

// Sample covariance with denominator size - 1.
double covarianceOf(const std::vector<double>& a, const std::vector<double>& b)
{
    const double ma = meanOf(a), mb = meanOf(b);
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += (a[i] - ma) * (b[i] - mb);
    return s / static_cast<double>(a.size() - 1);
}

} // namespace

double mean(const Series& s)
{
    if (s.count == 0)
        return kNaN;
    double sum = 0.0;
    for (std::size_t i = 0; i < s.count; ++i)
        sum += s[i];
    return sum / static_cast<double>(s.count);
}

double sampleVariance(const Series& s)
{
    if (s.count < 2)
        return kNaN;
    // Deviations from a mean computed first lose less precision than a difference of large sums of
    // squares. The draws 1, 2, 3 give 2 / 2 = 1.
    const double m = mean(s);
    double ss = 0.0;
    for (std::size_t i = 0; i < s.count; ++i) {
        const double d = s[i] - m;
        ss += d * d;
    }
    return ss / static_cast<double>(s.count - 1);
}

// Gelman and Rubin's factor with a correction for the degrees of freedom. Chains of unequal length
// give NaN, since n enters the formulas as one number.
double psr(const std::vector<Series>& chains)
{
    const std::size_t m = chains.size();
    if (m < 2)
        return kNaN;
    const std::size_t n = chains.front().count;
    for (const Series& c : chains)
        if (c.count != n)
            return kNaN;
    if (n < 2)
        return kNaN;

    std::vector<double> xbar(m), s2(m), xbar2(m);
    for (std::size_t j = 0; j < m; ++j) {
        xbar[j] = mean(chains[j]);
        s2[j] = sampleVariance(chains[j]);
        xbar2[j] = xbar[j] * xbar[j];
    }
    const double dn = static_cast<double>(n);
    const double dm = static_cast<double>(m);
    const double w = meanOf(s2);
    const double b = dn * covarianceOf(xbar, xbar);
    // Chains that do not move would divide by zero below. Stuck at different values they give
    // infinity, which no cut-off accepts; stuck at the same value they give 1.
    if (!(w > 0.0))
        return b > 0.0 ? std::numeric_limits<double>::infinity() : 1.0;

    const double muhat = meanOf(xbar);
    // Estimated sampling variances of w and b and their covariance. They combine into the variance
    // of v, from which the degrees of freedom 2 v^2 / varV follow.
    const double varW = covarianceOf(s2, s2) / dm;
    const double varB = 2.0 * b * b / (dm - 1.0);
    const double covWB = (dn / dm) * (covarianceOf(s2, xbar2) - 2.0 * muhat * covarianceOf(s2, xbar));
    const double v = (dn - 1.0) * w / dn + (1.0 + 1.0 / dm) * b / dn;
    const double varV = ((dn - 1.0) * (dn - 1.0) * varW + (1.0 + 1.0 / dm) * (1.0 + 1.0 / dm) * varB
                         + 2.0 * (dn - 1.0) * (1.0 + 1.0 / dm) * covWB)
                        / (dn * dn);
    // With var.V = 0 the degrees of freedom are infinite and the
    // correction factor is 1.
    const double dfAdj = varV > 0.0 ? (2.0 * v * v / varV + 3.0) / (2.0 * v * v / varV + 1.0) : 1.0;
    // With n = 100, two chains and b equal to w this is 0.99 + 1.5 * 0.01 = 1.005; with b eleven
    // times w it is 1.155.
    const double r2 = (dn - 1.0) / dn + (1.0 + 1.0 / dm) * (1.0 / dn) * (b / w);
    return std::sqrt(dfAdj * r2);
}

namespace {

// n var(x) / S(0) for one chain, S(0) from an AR(p) fit as R's ar.yw().
double chainEss(const Series& s)
{
    const std::size_t n = s.count;
    if (n < 2)
        return 0.0;
    const double mu = mean(s);
    const double var = sampleVariance(s);
    if (!(var > 0.0))
        return 0.0;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = s[i] - mu;
    // The order stays below the number of draws: 500 draws allow up to 26, 5 draws up to 4.
    const std::size_t maxOrder =
        std::min<std::size_t>(n - 1, static_cast<std::size_t>(std::floor(10.0 * std::log10(static_cast<double>(n)))));
    std::vector<double> r(maxOrder + 1, 0.0);
    // Dividing by n at every lag, not by n - k, keeps the autocovariances positive semidefinite,
    // which the recursion needs for its prediction variance to stay non-negative.
    for (std::size_t k = 0; k <= maxOrder; ++k) {
        double acc = 0.0;
        for (std::size_t i = 0; i + k < n; ++i)
            acc += x[i] * x[i + k];
        r[k] = acc / static_cast<double>(n);
    }
    // Levinson-Durbin recursion; keep the order with the smallest AIC.
    const double dn = static_cast<double>(n);
    std::vector<double> phi, next;
    double v = r[0];
    double bestAic = dn * std::log(v) + 2.0; // order 0 (+2 for the mean)
    std::vector<double> bestPhi;
    double bestVar = v;
    std::size_t bestOrder = 0;
    for (std::size_t k = 1; k <= maxOrder; ++k) {
        double acc = r[k];
        for (std::size_t j = 1; j < k; ++j)
            acc -= phi[j - 1] * r[k - j];
        // The partial autocorrelation at lag k. It becomes the last coefficient and corrects the
        // earlier ones, so no linear system has to be solved per order.
        const double kappa = acc / v;
        next.assign(k, 0.0);
        for (std::size_t j = 1; j < k; ++j)
            next[j - 1] = phi[j - 1] - kappa * phi[k - j - 1];
        next[k - 1] = kappa;
        phi.swap(next);
        v *= (1.0 - kappa * kappa);
        // Rounding can use up the prediction variance of a nearly deterministic chain; its
        // logarithm would then be undefined, so the best order so far stands.
        if (!(v > 0.0))
            break;
        const double aic = dn * std::log(v) + 2.0 * static_cast<double>(k) + 2.0;
        if (aic < bestAic) {
            bestAic = aic;
            bestPhi = phi;
            bestVar = v;
            bestOrder = k;
        }
    }
    const double varPred = bestVar * dn / (dn - static_cast<double>(bestOrder + 1));
    double sumPhi = 0.0;
    for (double p : bestPhi)
        sumPhi += p;
    // For an AR(1) chain with coefficient 0.5 this is four times the prediction variance, while
    // the chain's variance is 4/3 of it, so about a third of the draws count as effective.
    const double spectrum0 = varPred / ((1.0 - sumPhi) * (1.0 - sumPhi));
    return spectrum0 > 0.0 ? dn * var / spectrum0 : 0.0;
}

} // namespace

double effectiveSampleSize(const std::vector<Series>& chains)
{
    double total = 0.0;
    for (const Series& c : chains)
        total += chainEss(c);
    return total;
}

// Interpolates linearly between neighbours; the input must be in ascending order and p between 0
// and 1. For 1, 2, 3, 4 and p = 0.25, h is 0.75 and the result 1.75. At p = 1 the cap on hi keeps
// the index inside.
double quantileSorted(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return kNaN;
    const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

} // namespace zarvo
