#pragma once

// A second generator for the one step whose cost is its random numbers: the latent
// responses of a binary probit equation drawn in one batch (steps/cluster_latent.*).
// Every other draw keeps Rng, so the streams of every other model stay as they are.
//
// The words are xoshiro256++ (Blackman & Vigna, 2021, ACM TOMS 47(4), 36): four words of
// state, a few adds, shifts and rotations per word, fully specified, so the same seed
// gives the same words on every machine. It is seeded from the chain's own Rng, so SEED
// and the chain's number still fix every draw.

#include "base/rng.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo {

class FastRng final
{
public:
    // Four words of the chain's generator, mixed by the splitmix64 finaliser (a state of
    // all zeros, the one xoshiro cannot leave, is then out of reach in practice; it is
    // replaced all the same).
    void seed(Rng& rng);
    bool seeded() const { return _seeded; }

    std::uint64_t word()
    {
        const std::uint64_t result = rotl(_s[0] + _s[3], 23) + _s[0];
        const std::uint64_t t = _s[1] << 17;
        _s[2] ^= _s[0];
        _s[3] ^= _s[1];
        _s[1] ^= _s[2];
        _s[0] ^= _s[3];
        _s[2] ^= t;
        _s[3] = rotl(_s[3], 45);
        return result;
    }
    // 53 random bits in the open interval (0, 1), as Rng::uniform.
    double uniform() { return (static_cast<double>(word() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

    // draws[r] from the standard normal restricted to (bounds[r], inf), for r < n, each
    // exactly (bounds that are not numbers give NaN). The samplers are Rng::normalAbove's
    // (rejection from the ziggurat normal below a bound of 0, from its absolute value
    // below 1, Robert's exponential proposal beyond), but taken for all rows at once:
    // one try per row in a loop without a branch on its outcome, the rows whose try
    // failed gathered into a list for the next round. A failed try is a try of the
    // rejection sampler like any other, so a row's draw is exact whatever round ends it.
    void normalsAbove(const double* bounds, double* draws, std::size_t n);

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    double zigguratOutside(std::uint64_t word); // as Rng's, with this generator's words
    double normalAboveFar(double a);            // a >= 1, or not a number

    std::uint64_t _s[4] = {0, 0, 0, 0};
    bool _seeded = false;
    // Work space: rows still to draw, and the words outside their layers' rectangles.
    std::vector<std::uint32_t> _pending, _far, _outside;
    std::vector<std::uint64_t> _outsideWord;
};

} // namespace zarvo
