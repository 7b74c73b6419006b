#pragma once

#include <cstdint>
#include <random>

namespace zarvo {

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

    double uniform();
    double normal();
    double normal(double mean, double sd) { return mean + sd * normal(); }
    double gamma(double shape); // scale 1
    // NaN (at once) when an argument is NaN, the mean or SD is not finite, sd <= 0 or
    // lower >= upper.
    double truncatedNormal(double mean, double sd, double lower, double upper);
    double polyaGamma(double z);
    double polyaGamma(double b, double z);
    double poisson(double mean);

private:
    double standardTruncated(double lower, double upper);
    double truncatedInverseGaussian(double z, double limit);

    std::mt19937_64 _engine;
    double _spare = 0.0;
    bool _hasSpare = false;
};

} // namespace zarvo
