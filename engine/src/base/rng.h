#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace zarvo {

namespace detail {

// The ziggurat of the fast normal: 256 layers of equal area under exp(-x^2/2), the
// base layer reaching kZigR and holding the tail beyond it.
constexpr double kZigR = 3.6541528853610088;
struct Ziggurat
{
    Ziggurat();
    double x[257];     // right edges: x[0] the base layer's width as a rectangle, x[1] = R, x[256] = 0
    double ratio[256]; // x[i + 1] / x[i]: below it a draw in layer i is inside the curve
    double f[257];     // exp(-x[i]^2 / 2)
};
extern const Ziggurat kZiggurat;

// The slow paths shared by the generators (Rng, FastRng): a ziggurat word outside its
// layer's rectangle, and a one-sided normal beyond a >= 1. `uniform` gives a uniform
// on (0, 1), `word` a fresh 64-bit word, each from the calling generator.
template <class Uniform, class Word>
double zigguratOutside(std::uint64_t w, Uniform&& uniform, Word&& word)
{
    for (;;) {
        const auto i = static_cast<int>(w & 255U);
        const double sign = (w & 256U) ? -1.0 : 1.0;
        const double u = (static_cast<double>(w >> 11) + 0.5) * (1.0 / 9007199254740992.0);
        if (u < kZiggurat.ratio[i])
            return sign * u * kZiggurat.x[i];
        if (i == 0) {
            // The tail beyond R (Marsaglia, 1964).
            double e, h;
            do {
                e = -std::log(uniform()) / kZigR;
                h = -std::log(uniform());
            } while (h + h < e * e);
            return sign * (kZigR + e);
        }
        // The wedge between the layer's rectangle and the curve.
        const double z = u * kZiggurat.x[i];
        if (kZiggurat.f[i] + uniform() * (kZiggurat.f[i + 1] - kZiggurat.f[i]) < std::exp(-0.5 * z * z))
            return sign * z;
        w = word();
    }
}

template <class Uniform>
double normalAboveFar(double a, Uniform&& uniform)
{
    if (!(a < std::numeric_limits<double>::infinity()))
        return std::numeric_limits<double>::quiet_NaN();
    // Robert's exponential proposal with the optimal rate (a itself so far out that
    // a * a overflows).
    const double alpha = a > 1e150 ? a : 0.5 * (a + std::sqrt(a * a + 4.0));
    for (;;) {
        const double z = a - std::log(uniform()) / alpha;
        const double d = z - alpha;
        if (std::log(uniform()) < -0.5 * d * d)
            return z;
    }
}

} // namespace detail

// Random numbers for one chain.
//
// Only the bit generator comes from the standard library: std::mt19937_64 is
// fully specified by the C++ standard (same seed, same 64-bit words on every
// library). The std::*_distribution classes are not specified that tightly,
// so every variate below is our own code on top of the raw words. That keeps
// results identical whatever compiler or library builds the engine.
//
//   uniform()      53 random bits scaled into the open interval (0, 1).
//   normal()       Marsaglia's polar method; the second variate of each pair
//                  is kept for the next call.
//   gamma(a)       Marsaglia & Tsang (2000) squeeze method for a >= 1; for
//                  a < 1 the boost gamma(a + 1) * U^(1/a).
//   truncatedNormal(mu, sd, lo, hi)
//                  Robert (1995): plain rejection from the normal when the
//                  interval holds enough mass, exponential proposals in a
//                  far tail, uniform proposals on a short interval away
//                  from the mode.
//   zigguratNormal()
//                  Marsaglia & Tsang (2000), 256 layers, with the layer, the
//                  sign and the 53-bit abscissa taken from different bits of
//                  one word (Doornik 2005); no logarithm outside the wedges
//                  and the tail (about 1 draw in 70).
//   normalAbove(a) a standard normal restricted to (a, inf): rejection from
//                  the ziggurat normal (a <= 0) or its absolute value
//                  (0 < a < 1), Robert's (1995) exponential proposal with the
//                  optimal rate beyond.
//   polyaGamma(z)  PG(1, z), exactly, by the alternating-series method of
//                  Polson, Scott & Windle (2013, JASA 108, 1339-49), which
//                  follows Devroye (1986): a mixture of a truncated
//                  exponential and a truncated inverse Gaussian proposal.
//   polyaGamma(b, z)
//                  PG(b, z) for any b > 0 (counts: b = y + r), from its series of
//                  gamma variates, sum_k g_k / (2 pi^2 ((k - 1/2)^2 + z^2 / (4 pi^2))),
//                  g_k ~ Gamma(b): the two largest terms drawn as they are, the
//                  rest (a sum of many small gamma terms) as one gamma variate with
//                  their mean and variance, so the draw has PG(b, z)'s mean and
//                  variance exactly.
//   poisson(mean)  inversion from 0 below a mean of 10, Hoermann's (1993)
//                  transformed rejection (PTRS) above.
class Rng final
{
public:
    explicit Rng(std::uint64_t seed);

    // Seed of chain `chain` (0-based) derived from the user's seed with the
    // splitmix64 finaliser, so neighbouring chains get unrelated streams.
    static std::uint64_t chainSeed(std::uint64_t seed, int chain);
    // Seed of chain `chain`'s imputation draws, a stream apart from the
    // chain's own so that taking imputations never changes the chain.
    static std::uint64_t imputationSeed(std::uint64_t seed, int chain);

    // One raw word of the generator (to seed another).
    std::uint64_t word() { return _engine(); }
    double uniform();
    double normal();
    double normal(double mean, double sd) { return mean + sd * normal(); }
    double gamma(double shape); // scale 1
    // NaN (at once) when an argument is NaN, the mean or SD is not finite, sd <= 0 or
    // lower >= upper.
    double truncatedNormal(double mean, double sd, double lower, double upper);
    double polyaGamma(double z);
    // The fast variates the latent responses of probit equations use: other draws keep
    // normal() so that their streams stay as they are. Inline: they are drawn once per
    // row and iteration, and the common case (99% of the ziggurat's draws, and every
    // bound below 1) is a few instructions.
    double zigguratNormal()
    {
        const std::uint64_t w = _engine();
        const double u = (static_cast<double>(w >> 11) + 0.5) * (1.0 / 9007199254740992.0);
        if (u >= detail::kZiggurat.ratio[w & 255U])
            return zigguratOutside(w);
        // The sign from bit 8 into the sign bit: no branch on it.
        double z = u * detail::kZiggurat.x[w & 255U];
        std::uint64_t bits;
        std::memcpy(&bits, &z, sizeof z);
        bits ^= (w & 256U) << 55;
        std::memcpy(&z, &bits, sizeof z);
        return z;
    }
    double normalAbove(double a)
    {
        if (!(a < 1.0))
            return normalAboveFar(a);
        // Rejection from the normal when the mode is inside (accepted with probability
        // at least 1/2), else from the half-normal (2 (1 - Phi(a)) > 0.31, each try
        // cheaper than an exponential proposal's two logarithms); chosen without a
        // branch, as a is on either side of 0 at random.
        const bool half = a > 0.0;
        for (;;) {
            const double z = zigguratNormal();
            const double candidate = half ? std::fabs(z) : z;
            if (candidate > a)
                return candidate;
        }
    }
    double polyaGamma(double b, double z);
    double poisson(double mean);

private:
    double standardTruncated(double lower, double upper);
    double truncatedInverseGaussian(double z, double limit);
    double zigguratOutside(std::uint64_t word); // a word outside its layer's rectangle
    double normalAboveFar(double a);            // a >= 1, or not a number

    std::mt19937_64 _engine;
    double _spare = 0.0;
    bool _hasSpare = false;
};

} // namespace zarvo
