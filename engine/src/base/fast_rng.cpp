#include "base/fast_rng.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zarvo {

void FastRng::seed(Rng& rng)
{
    bool zero = true;
    for (std::uint64_t& s : _s) {
        std::uint64_t z = rng.word() + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        s = z ^ (z >> 31);
        zero = zero && s == 0;
    }
    if (zero)
        _s[0] = 1;
    _seeded = true;
}

void FastRng::normalsAbove(const double* bounds, double* draws, std::size_t n)
{
    using detail::kZiggurat;
    _pending.resize(n);
    _far.resize(n);
    _outside.resize(n);
    _outsideWord.resize(n);
    // One try per row, in a loop with no branch on the rows' data: the generator's state
    // in locals (its member copy could alias the stores), the common case of the
    // ziggurat inline and its absolute value when a > 0 by a cleared sign bit. A word
    // outside its layer's rectangle (about 1 in 100) is kept with its row and finished
    // after the loop; every other failed try sends its row to the next round (or, with
    // a bound of 1 or more, to the exponential proposal: a failed try leaves any exact
    // sampler free to draw the row).
    std::size_t waiting = 0, far = 0, outside = 0;
    // (The first round, over every row in order, and the later ones, whose rows all have
    // bounds below 1, compiled apart.)
    const auto round = [&](const std::uint32_t* rows, std::size_t count, auto first) {
        constexpr bool everyRow = decltype(first)::value;
        std::uint64_t s0 = _s[0], s1 = _s[1], s2 = _s[2], s3 = _s[3];
        std::size_t next = 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::uint32_t r;
            if constexpr (everyRow)
                r = static_cast<std::uint32_t>(k);
            else
                r = rows[k];
            const double a = bounds[r];
            const std::uint64_t w = rotl(s0 + s3, 23) + s0;
            const std::uint64_t t = s1 << 17;
            s2 ^= s0;
            s3 ^= s1;
            s1 ^= s2;
            s0 ^= s3;
            s2 ^= t;
            s3 = rotl(s3, 45);
            const std::size_t layer = w & 255U;
            const double u = (static_cast<double>(w >> 11) + 0.5) * (1.0 / 9007199254740992.0);
            const bool inside = u < kZiggurat.ratio[layer];
            double z = u * kZiggurat.x[layer];
            std::uint64_t bits;
            std::memcpy(&bits, &z, sizeof z);
            bits ^= ((w & 256U) << 55) & ~(static_cast<std::uint64_t>(a > 0.0) << 63);
            std::memcpy(&z, &bits, sizeof z);
            const bool failed = !(z > a) & inside;
            draws[r] = z;
            _pending[next] = r;
            if constexpr (everyRow) {
                const bool isFar = !(a < 1.0);
                next += static_cast<std::size_t>(failed & !isFar);
                _far[far] = r;
                far += static_cast<std::size_t>(failed & isFar);
            } else
                next += static_cast<std::size_t>(failed);
            _outside[outside] = r;
            _outsideWord[outside] = w;
            outside += static_cast<std::size_t>(!inside);
        }
        _s[0] = s0;
        _s[1] = s1;
        _s[2] = s2;
        _s[3] = s3;
        // The words outside their rectangles: their normal finished, then tried.
        for (std::size_t k = 0; k < outside; ++k) {
            const std::uint32_t r = _outside[k];
            const double a = bounds[r];
            double z = zigguratOutside(_outsideWord[k]);
            if (a > 0.0)
                z = std::fabs(z);
            draws[r] = z;
            if (z > a)
                continue;
            if (a < 1.0)
                _pending[next++] = r;
            else
                _far[far++] = r;
        }
        outside = 0;
        return next;
    };
    waiting = round(nullptr, n, std::true_type{});
    // Further rounds over the rows whose try failed (at least 31% of tries succeed).
    while (waiting > 0)
        waiting = round(_pending.data(), waiting, std::false_type{});
    for (std::size_t k = 0; k < far; ++k)
        draws[_far[k]] = normalAboveFar(bounds[_far[k]]);
}

double FastRng::zigguratOutside(std::uint64_t w)
{
    return detail::zigguratOutside(w, [this] { return uniform(); }, [this] { return word(); });
}

double FastRng::normalAboveFar(double a)
{
    return detail::normalAboveFar(a, [this] { return uniform(); });
}

} // namespace zarvo
