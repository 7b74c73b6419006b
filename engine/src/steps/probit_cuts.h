#pragma once

// Standard normal probabilities of a probit equation's categories, shared by the
// latent-response steps with and without clusters.

#include <cmath>
#include <limits>
#include <vector>

namespace zarvo::probit {

constexpr double kInf = std::numeric_limits<double>::infinity();

inline double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// P(a < Z < b) for a standard normal Z, accurate in either tail.
inline double intervalProbability(double a, double b)
{
    constexpr double root = 0.70710678118654752440; // 1/sqrt(2)
    if (a > 0.0)
        return 0.5 * (std::erfc(a * root) - std::erfc(b * root));
    return 0.5 * (std::erfc(-b * root) - std::erfc(-a * root));
}

inline double logIntervalProbability(double a, double b)
{
    const double p = intervalProbability(a, b);
    return p > 0.0 ? std::log(p) : -1e300;
}

// The standard normal quantile, by bisection (for starting values only).
inline double normalQuantile(double p)
{
    double lo = -10.0, hi = 10.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        (normalCdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Below category k is cut k - 1 (-inf for the first), above it cut k (+inf for the last).
inline double lowerCut(const std::vector<double>& cuts, int k)
{
    return k == 0 ? -kInf : cuts[static_cast<std::size_t>(k - 1)];
}
inline double upperCut(const std::vector<double>& cuts, int k)
{
    return k >= static_cast<int>(cuts.size()) ? kInf : cuts[static_cast<std::size_t>(k)];
}

} // namespace zarvo::probit
