#include "base/rng.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

Rng::Rng(std::uint64_t seed)
    : _engine(seed)
{
}

std::uint64_t Rng::chainSeed(std::uint64_t seed, int chain)
{
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(chain + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t Rng::imputationSeed(std::uint64_t seed, int chain)
{
    // Chains number at most 64, so these never meet a chain's own seed.
    return chainSeed(seed, chain + 4096);
}

double Rng::uniform()
{
    // (k + 0.5) / 2^53 with k uniform on 0 .. 2^53 - 1: never 0, never 1,
    // so log(uniform()) is always finite.
    const std::uint64_t k = _engine() >> 11;
    return (static_cast<double>(k) + 0.5) * (1.0 / 9007199254740992.0);
}

double Rng::normal()
{
    if (_hasSpare) {
        _hasSpare = false;
        return _spare;
    }
    double u, v, s;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    _spare = v * f;
    _hasSpare = true;
    return u * f;
}

double Rng::gamma(double shape)
{
    if (!(shape > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    if (shape < 1.0) {
        const double g = gamma(shape + 1.0);
        return g * std::pow(uniform(), 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double x, v;
        do {
            x = normal();
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = uniform();
        const double x2 = x * x;
        if (u < 1.0 - 0.0331 * x2 * x2)
            return d * v;
        if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v)))
            return d * v;
    }
}

double Rng::standardTruncated(double a, double b)
{
    // Standard normal restricted to (a, b), a < b.
    if (a <= 0.0 && b >= 0.0 && (b - a) > 0.5) {
        // The mode is inside and the interval is not tiny: plain rejection
        // accepts with probability at least P(-0.25 < Z < 0.25) ~ 0.2.
        for (;;) {
            const double z = normal();
            if (z > a && z < b)
                return z;
        }
    }
    if (a > 0.0 || b < 0.0) {
        // One-sided away from the mode: mirror so the interval is (a, b)
        // with 0 <= a.
        const bool mirrored = b <= 0.0;
        const double lo = mirrored ? -b : a;
        const double hi = mirrored ? -a : b;
        double z;
        // Beyond about 1e154 lo * lo overflows; so far out the optimal rate is lo itself.
        const bool far = lo > 1e150;
        const double root = far ? lo : std::sqrt(lo * lo + 4.0);
        // (The limit is needed only for a bounded interval: a one-sided one, the common
        // case of the latent responses, skips its exponentials.)
        if (far || std::isinf(hi)
            || hi - lo > 2.0 * std::sqrt(std::exp(1.0)) / (lo + root) * std::exp(0.25 * (lo * lo - lo * root))) {
            // Robert's exponential proposal with the optimal rate.
            const double alpha = far ? lo : 0.5 * (lo + root); // lo + lo may overflow
            for (;;) {
                z = lo - std::log(uniform()) / alpha;
                if (z >= hi)
                    continue;
                const double d = z - alpha;
                if (std::log(uniform()) < -0.5 * d * d)
                    break;
            }
        } else {
            // Uniform proposal on a short interval: density ratio relative
            // to its maximum at lo.
            for (;;) {
                z = lo + (hi - lo) * uniform();
                if (std::log(uniform()) < 0.5 * (lo * lo - z * z))
                    break;
            }
        }
        return mirrored ? -z : z;
    }
    // Short interval that holds the mode: uniform proposal, bound 1 at 0.
    for (;;) {
        const double z = a + (b - a) * uniform();
        if (std::log(uniform()) < -0.5 * z * z)
            return z;
    }
}

double Rng::truncatedNormal(double mean, double sd, double lower, double upper)
{
    // Arguments that are not numbers (or a mean or SD that is not finite) have no
    // truncated normal: NaN at once, where the rejection loops would never end.
    if (!std::isfinite(mean) || !std::isfinite(sd) || !(sd > 0.0) || std::isnan(lower) || std::isnan(upper)
        || !(lower < upper))
        return std::numeric_limits<double>::quiet_NaN();
    const double a = (lower - mean) / sd;
    const double b = (upper - mean) / sd;
    if (!(a < b)) // both bounds beyond the range of double precision on the standard scale
        return std::numeric_limits<double>::quiet_NaN();
    // Far in a tail, mean + sd * z can round to just outside the bounds.
    return std::clamp(mean + sd * standardTruncated(a, b), lower, upper);
}

namespace detail {

namespace {

constexpr double kZigV = 4.92867323399e-3; // each layer's area under exp(-x^2/2)

} // namespace

Ziggurat::Ziggurat()
{
    const double fr = std::exp(-0.5 * kZigR * kZigR);
    x[0] = kZigV / fr;
    x[1] = kZigR;
    for (int i = 1; i < 255; ++i)
        x[i + 1] = std::sqrt(-2.0 * std::log(kZigV / x[i] + std::exp(-0.5 * x[i] * x[i])));
    x[256] = 0.0;
    for (int i = 0; i < 256; ++i)
        ratio[i] = x[i + 1] / x[i];
    for (int i = 0; i <= 256; ++i)
        f[i] = std::exp(-0.5 * x[i] * x[i]);
}

const Ziggurat kZiggurat;

} // namespace detail

double Rng::zigguratOutside(std::uint64_t w)
{
    return detail::zigguratOutside(w, [this] { return uniform(); }, [this] { return _engine(); });
}

double Rng::normalAboveFar(double a)
{
    return detail::normalAboveFar(a, [this] { return uniform(); });
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// The proposal switches from the inverse Gaussian to the exponential at
// this point (the value Polson, Scott & Windle found best).
constexpr double kPgLimit = 0.64;

double logNormalCdf(double x)
{
    return std::log(0.5 * std::erfc(-x / std::sqrt(2.0)));
}

// The n-th term of the series for the density of J*(1, z) at x (piecewise,
// left and right of the limit).
double pgTerm(int n, double x)
{
    const double k = (n + 0.5) * kPi;
    if (x > kPgLimit)
        return k * std::exp(-0.5 * k * k * x);
    if (x <= 0.0)
        return 0.0;
    return std::exp(-1.5 * (std::log(0.5 * kPi) + std::log(x)) + std::log(k) - 2.0 * (n + 0.5) * (n + 0.5) / x);
}

} // namespace

double Rng::truncatedInverseGaussian(double z, double limit)
{
    // Inverse Gaussian with mean 1/z and shape 1, restricted to (0, limit).
    const double mu = 1.0 / z;
    double x = limit + 1.0;
    if (mu > limit) {
        // Through a truncated chi-square proposal (Devroye), accepted with
        // the tilting factor.
        for (;;) {
            double e1, e2;
            do {
                e1 = -std::log(uniform());
                e2 = -std::log(uniform());
            } while (e1 * e1 > 2.0 * e2 / limit);
            x = limit / ((1.0 + limit * e1) * (1.0 + limit * e1));
            if (uniform() <= std::exp(-0.5 * z * z * x))
                return x;
        }
    }
    while (x > limit) {
        const double y = normal();
        const double y2 = y * y;
        x = mu + 0.5 * mu * mu * y2 - 0.5 * mu * std::sqrt(4.0 * mu * y2 + mu * mu * y2 * y2);
        if (uniform() > mu / (mu + x))
            x = mu * mu / x;
    }
    return x;
}

double Rng::polyaGamma(double z)
{
    z = 0.5 * std::fabs(z);
    const double k = kPi * kPi / 8.0 + 0.5 * z * z;
    // Probability of the exponential part of the proposal.
    const double root = std::sqrt(1.0 / kPgLimit);
    const double b = root * (kPgLimit * z - 1.0);
    const double a = -root * (kPgLimit * z + 1.0);
    const double x0 = std::log(k) + k * kPgLimit;
    const double qOverP = 4.0 / kPi * (std::exp(x0 - z + logNormalCdf(b)) + std::exp(x0 + z + logNormalCdf(a)));
    const double exponentialMass = 1.0 / (1.0 + qOverP);
    for (;;) {
        const double x = uniform() < exponentialMass ? kPgLimit - std::log(uniform()) / k
                                                     : truncatedInverseGaussian(z, kPgLimit);
        double s = pgTerm(0, x);
        const double y = uniform() * s;
        for (int n = 1;; ++n) {
            if (n % 2 == 1) {
                s -= pgTerm(n, x);
                if (y <= s)
                    return 0.25 * x;
            } else {
                s += pgTerm(n, x);
                if (y > s)
                    break;
            }
        }
    }
}

double Rng::polyaGamma(double b, double z)
{
    // The largest terms drawn as they are; the rest is a sum of many small gamma
    // terms, drawn as one gamma variate with its mean and variance.
    constexpr int kTerms = 2;
    const double h = 0.5 * std::fabs(z);
    const double c = h * h / (kPi * kPi);
    double sum = 0.0, meanDrawn = 0.0, varianceDrawn = 0.0;
    for (int k = 1; k <= kTerms; ++k) {
        const double d = (k - 0.5) * (k - 0.5) + c;
        sum += gamma(b) / d;
        meanDrawn += 1.0 / d;
        varianceDrawn += 1.0 / (d * d);
    }
    const double twoPi2 = 2.0 * kPi * kPi;
    // PG(b, z)'s mean b tanh(z/2) / (2z) and variance b (sinh z - z) / (4 z^3 cosh^2(z/2)),
    // written as b (2 tanh(h) - 2h / cosh^2(h)) / (32 h^3) with h = |z|/2 (stable for large
    // h), by their series for small h.
    double mean, variance;
    if (h < 5e-3) {
        mean = 0.25 * b * (1.0 - h * h / 3.0);
        variance = b / 24.0 * (1.0 - 0.4 * h * h);
    } else {
        const double t = std::tanh(h), ch = std::cosh(h);
        mean = 0.25 * b * t / h;
        variance = b * (2.0 * t - 2.0 * h / (ch * ch)) / (32.0 * h * h * h);
    }
    const double tailMean = mean - b * meanDrawn / twoPi2;
    const double tailVariance = variance - b * varianceDrawn / (twoPi2 * twoPi2);
    if (tailMean > 0.0 && tailVariance > 0.0)
        sum += gamma(tailMean * tailMean / tailVariance) * tailVariance / tailMean * twoPi2;
    return sum / twoPi2;
}

double Rng::poisson(double mean)
{
    if (!(mean > 0.0))
        return 0.0;
    if (mean < 10.0) {
        double u = uniform(), p = std::exp(-mean), k = 0.0;
        while (u > p && k < 1000.0) {
            u -= p;
            k += 1.0;
            p *= mean / k;
        }
        return k;
    }
    // Hoermann (1993, Insurance: Mathematics and Economics 12, 39-45): PTRS.
    const double root = std::sqrt(mean), logMean = std::log(mean);
    const double b = 0.931 + 2.53 * root, a = -0.059 + 0.02483 * b;
    const double inverseAlpha = 1.1239 + 1.1328 / (b - 3.4), vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = uniform() - 0.5, v = uniform();
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        if (us >= 0.07 && v <= vr)
            return k;
        if (k < 0.0 || (us < 0.013 && v > us))
            continue;
        if (std::log(v) + std::log(inverseAlpha) - std::log(a / (us * us) + b) <= -mean + k * logMean - std::lgamma(k + 1.0))
            return k;
    }
}

} // namespace zarvo
