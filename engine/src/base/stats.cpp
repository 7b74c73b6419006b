/*
 * Computes convergence diagnostics and quantiles from posterior draws that are read in place
 * through strided Series views. psr compares the means and variances of the chains,
 * effectiveSampleSize has chainEss fit an autoregression to each chain and adds the results, and
 * quantiles treats the chains as one pooled sample. It tries a single shared histogram first and
 * hands what that cannot settle to orderStatistics, which narrows the value range pass by pass.
 * Nothing is kept between calls.
 */
#include "base/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    const double m = mean(s);
    double ss = 0.0;
    for (std::size_t i = 0; i < s.count; ++i) {
        const double d = s[i] - m;
        ss += d * d;
    }
    return ss / static_cast<double>(s.count - 1);
}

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
        // A draw that is not a finite number says nothing about convergence:
        // without this a NaN variance would pass for chains that agree.
        if (!std::isfinite(xbar[j]) || !std::isfinite(s2[j]))
            return kNaN;
    }
    const double dn = static_cast<double>(n);
    const double dm = static_cast<double>(m);
    const double w = meanOf(s2);
    // With chains {1, 2, 3} and {2, 3, 4} the means are 2 and 3 and both variances 1, so w = 1 and
    // b = 3 * 0.5 = 1.5. From these follow v = 2/3 + 0.75 = 1.417, varV = 1.125, dfAdj = 1.438 and
    // a result of about 1.43.
    const double b = dn * covarianceOf(xbar, xbar);
    // The finite checks above leave zero as the one way to fail this test, and b / w further down
    // needs w positive.
    if (!(w > 0.0))
        return b > 0.0 ? std::numeric_limits<double>::infinity() : 1.0;

    const double muhat = meanOf(xbar);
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
    if (!std::isfinite(mu) || !std::isfinite(var))
        return kNaN; // draws that are not finite numbers have no effective size
    // A chain that never moves counts as no independent draws; going on would also take the
    // logarithm of a zero variance below.
    if (!(var > 0.0))
        return 0.0;
    // 1000 draws allow orders up to 30. For 5 draws the rule gives 6, and n - 1 cuts it to 4
    // because no longer lag has a pair of draws.
    const std::size_t maxOrder =
        std::min<std::size_t>(n - 1, static_cast<std::size_t>(std::floor(10.0 * std::log10(static_cast<double>(n)))));
    // Autocovariances up to maxOrder, from blocks of the centred draws (a
    // block and the lags after it), so the draws are never copied whole.
    std::vector<double> r(maxOrder + 1, 0.0);
    constexpr std::size_t kBlock = 4096;
    // The extra maxOrder places hold the draws just after the block, so a product that crosses the
    // block's end is counted once, with the block of its earlier draw. For 5000 draws (maxOrder
    // 36) the blocks have 4096 and 904 rows; at lag 36 they give 4096 + 868 = 4964 products, which
    // is 5000 - 36.
    std::vector<double> x(kBlock + maxOrder);
    for (std::size_t b = 0; b < n; b += kBlock) {
        const std::size_t rows = std::min(kBlock, n - b);
        const std::size_t filled = std::min(n - b, kBlock + maxOrder);
        for (std::size_t i = 0; i < filled; ++i)
            x[i] = s[b + i] - mu;
        for (std::size_t k = 0; k <= maxOrder; ++k) {
            // Lagged products of this block's rows whose partner exists.
            const std::size_t count = std::min(rows, filled > k ? filled - k : 0);
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0; // independent sums run in parallel
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                a0 += x[i] * x[i + k];
                a1 += x[i + 1] * x[i + 1 + k];
                a2 += x[i + 2] * x[i + 2 + k];
                a3 += x[i + 3] * x[i + 3 + k];
            }
            for (; i < count; ++i)
                a0 += x[i] * x[i + k];
            r[k] += (a0 + a1) + (a2 + a3);
        }
    }
    // Dividing by n at every lag, not by n - k, keeps the sequence positive semidefinite, which
    // bounds the size of kappa in the recursion by 1.
    for (double& v : r)
        v /= static_cast<double>(n);
    // Levinson-Durbin recursion; keep the order with the smallest AIC.
    const double dn = static_cast<double>(n);
    std::vector<double> phi, next;
    double v = r[0];
    double bestAic = dn * std::log(v) + 2.0; // order 0 (+2 for the mean)
    std::vector<double> bestPhi;
    double bestVar = v;
    std::size_t bestOrder = 0;
    for (std::size_t k = 1; k <= maxOrder; ++k) {
        // Here phi holds the coefficients of order k - 1, lag j at index j - 1, and v is that
        // model's prediction variance. What lag k adds beyond them becomes kappa.
        double acc = r[k];
        for (std::size_t j = 1; j < k; ++j)
            acc -= phi[j - 1] * r[k - j];
        const double kappa = acc / v;
        // Each new coefficient needs two old ones, taken from both ends of phi, so the update goes
        // to a second vector before the swap.
        next.assign(k, 0.0);
        for (std::size_t j = 1; j < k; ++j)
            next[j - 1] = phi[j - 1] - kappa * phi[k - j - 1];
        next[k - 1] = kappa;
        phi.swap(next);
        v *= (1.0 - kappa * kappa);
        // A variance of zero means perfect prediction, where the logarithm has no finite value;
        // the best order found so far stands.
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
    // The fitted order and the mean each cost degrees of freedom. With order 0 this equals the
    // sample variance, and the chain's size comes out as n.
    const double varPred = bestVar * dn / (dn - static_cast<double>(bestOrder + 1));
    double sumPhi = 0.0;
    for (double p : bestPhi)
        sumPhi += p;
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

double quantileSorted(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return kNaN;
    // For five values and p = 0.3, h = 1.2, so the result lies a fifth of the way from sorted[1]
    // to sorted[2]. p has to lie between 0 and 1 to keep the indices in range.
    const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

namespace {

// Order statistics `rank` and `rank + 1` (0-based; the second clamped to
// the last) of all draws of the chains.
void orderStatistics(const std::vector<Series>& chains, std::size_t total, std::size_t rank, double& at, double& next)
{
    constexpr std::size_t kBuckets = 4096, kSortable = 8192;
    auto forEach = [&](auto&& f) {
        for (const Series& c : chains)
            for (std::size_t i = 0; i < c.count; ++i)
                f(c[i]);
    };
    // The wanted ranks lie among the draws in [lo, hi]; `below` draws are
    // smaller than lo and `inside` lie in the range.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // std::min and std::max keep their first argument when the second is NaN, so this order of the
    // arguments keeps NaN out of the range.
    forEach([&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    });
    std::size_t below = 0, inside = total;
    const std::size_t want = std::min(rank + 1, total - 1);
    std::vector<std::size_t> counts(kBuckets);
    bool force = false;
    for (;;) {
        const double width = hi - lo;
        if (force || inside <= kSortable || !(width > 0.0) || !std::isfinite(width)) {
            std::vector<double> kept;
            kept.reserve(inside);
            forEach([&](double v) {
                if (v >= lo && v <= hi)
                    kept.push_back(v);
            });
            std::sort(kept.begin(), kept.end());
            if (kept.size() <= want - below) { // draws that are not numbers
                at = next = kNaN;
                return;
            }
            // `below` does not exceed `rank`, because the scan over the buckets stops before
            // passing it, so neither index can wrap around.
            at = kept[rank - below];
            next = kept[want - below];
            return;
        }
        // The bucket holding `rank`, and through which one `rank + 1`.
        const double scale = static_cast<double>(kBuckets) / width;
        auto bucket = [&](double v) { return std::min(kBuckets - 1, static_cast<std::size_t>((v - lo) * scale)); };
        std::fill(counts.begin(), counts.end(), 0);
        forEach([&](double v) {
            if (v >= lo && v <= hi)
                ++counts[bucket(v)];
        });
        // With bucket counts 5, 10, 3 and rank 14, the first loop stops at bucket 1 with seen = 5,
        // as 5 + 10 exceeds 14. Rank 15 is not among those 15 draws, so the second loop goes on to
        // bucket 2 and `through` becomes 18.
        std::size_t first = 0, seen = below;
        while (first + 1 < kBuckets && seen + counts[first] <= rank)
            seen += counts[first++];
        std::size_t last = first, through = seen + counts[first];
        while (last + 1 < kBuckets && through <= want)
            through += counts[++last];
        // The new limits are actual draws rather than bucket edges, so the next pass selects
        // exactly the draws counted here, however the edges would round.
        double newLo = std::numeric_limits<double>::infinity(), newHi = -newLo;
        forEach([&](double v) {
            if (v >= lo && v <= hi) {
                const std::size_t b = bucket(v);
                if (b >= first && b <= last) {
                    newLo = std::min(newLo, v);
                    newHi = std::max(newHi, v);
                }
            }
        });
        const bool narrowed = through - seen < inside;
        lo = newLo;
        hi = newHi;
        below = seen;
        inside = through - seen;
        if (!narrowed)
            force = true; // the two wanted draws sit at both ends: sort what is left
        if (!(hi > lo)) {
            at = lo;
            next = lo;
            return;
        }
    }
}

} // namespace

double quantile(const std::vector<Series>& chains, double p)
{
    return quantiles(chains, {p}).front();
}

std::vector<double> quantiles(const std::vector<Series>& chains, const std::vector<double>& probabilities)
{
    std::vector<double> out(probabilities.size(), kNaN);
    std::size_t total = 0;
    for (const Series& c : chains)
        total += c.count;
    if (total == 0)
        return out;
    auto forEach = [&](auto&& f) {
        for (const Series& c : chains)
            for (std::size_t i = 0; i < c.count; ++i)
                f(c[i]);
    };
    // One histogram over the whole range usually leaves a few hundred
    // draws in each bucket that holds a wanted order statistic: those are
    // collected in one more pass and sorted. A bucket too full for that
    // (or draws that are not finite numbers) goes the narrowing way.
    constexpr std::size_t kBuckets = 4096, kSortable = 8192;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    forEach([&](double v) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    });
    const double width = hi - lo;
    std::vector<std::size_t> counts(kBuckets, 0), before(kBuckets + 1, 0);
    std::vector<char> wanted(kBuckets, 0);
    // Zero means that no histogram is possible (a single value, or a range that is not finite);
    // the probabilities then go to orderStatistics.
    const double scale = width > 0.0 && std::isfinite(width) ? static_cast<double>(kBuckets) / width : 0.0;
    auto bucket = [&](double v) { return std::min(kBuckets - 1, static_cast<std::size_t>((v - lo) * scale)); };
    if (scale > 0.0) {
        forEach([&](double v) {
            if (v >= lo && v <= hi) // not NaN
                ++counts[bucket(v)];
        });
        for (std::size_t b = 0; b < kBuckets; ++b)
            before[b + 1] = before[b] + counts[b];
    }
    std::vector<std::size_t> ranks(probabilities.size());
    // Two slots for each probability, for its rank and the next one; kBuckets marks a rank without
    // a usable bucket.
    std::vector<std::size_t> homes(probabilities.size() * 2, kBuckets);
    for (std::size_t q = 0; q < probabilities.size(); ++q) {
        const double h = (static_cast<double>(total) - 1.0) * probabilities[q];
        ranks[q] = std::min(static_cast<std::size_t>(std::floor(h)), total - 1);
        if (!(scale > 0.0) || before[kBuckets] != total)
            continue;
        for (int k = 0; k < 2; ++k) {
            const std::size_t r = std::min(ranks[q] + static_cast<std::size_t>(k), total - 1);
            // before[b + 1] is the number of draws up to and including bucket b, so the first one
            // above r names r's bucket and empty buckets are passed over: counts 3, 0, 4 put rank
            // 3 in bucket 2.
            const std::size_t b = static_cast<std::size_t>(std::upper_bound(before.begin() + 1, before.end(), r)
                                                           - (before.begin() + 1));
            if (counts[b] <= kSortable) {
                homes[2 * q + static_cast<std::size_t>(k)] = b;
                wanted[b] = 1;
            }
        }
    }
    // Bucket numbers rise with the value, so sorting `kept` lays the wanted buckets one after
    // another; offset[b] is where bucket b begins there.
    std::vector<std::size_t> offset(kBuckets + 1, 0);
    for (std::size_t b = 0; b < kBuckets; ++b)
        offset[b + 1] = offset[b] + (wanted[b] ? counts[b] : 0);
    std::vector<double> kept;
    kept.reserve(offset[kBuckets]);
    if (offset[kBuckets] > 0)
        forEach([&](double v) {
            if (v >= lo && v <= hi && wanted[bucket(v)])
                kept.push_back(v);
        });
    std::sort(kept.begin(), kept.end());
    for (std::size_t q = 0; q < probabilities.size(); ++q) {
        double at = 0.0, next = 0.0;
        const std::size_t b0 = homes[2 * q], b1 = homes[2 * q + 1];
        if (b0 < kBuckets && b1 < kBuckets) {
            const std::size_t r1 = std::min(ranks[q] + 1, total - 1);
            // Subtracting before[b0] turns the overall rank into a place within the bucket: rank 3
            // with 3 draws before it is the bucket's smallest.
            at = kept[offset[b0] + ranks[q] - before[b0]];
            next = kept[offset[b1] + r1 - before[b1]];
        } else {
            orderStatistics(chains, total, ranks[q], at, next);
        }
        const double h = (static_cast<double>(total) - 1.0) * probabilities[q];
        out[q] = at + (h - static_cast<double>(ranks[q])) * (next - at);
    }
    return out;
}

} // namespace zarvo
