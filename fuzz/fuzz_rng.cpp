// The truncated normals with any arguments: it returns (libFuzzer's -timeout catches a
// rejection loop that never ends), with a draw inside the bounds or NaN.

#include "base/rng.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    double a[4] = {0, 1, -1, 1};
    std::memcpy(a, bytes, size < sizeof a ? size : sizeof a);
    zarvo::Rng rng(size);
    for (int k = 0; k < 4; ++k) {
        const double z = rng.truncatedNormal(a[0], a[1], a[2], a[3]);
        if (!std::isnan(z) && !(z >= a[2] && z <= a[3]))
            __builtin_trap();
    }
    // The one-sided sampler of the latent responses: above its bound, or NaN (a NaN or
    // infinite bound).
    const double above = rng.normalAbove(a[2]);
    if (!std::isnan(above) ? !(above >= a[2]) : std::isfinite(a[2]) || a[2] < 0.0)
        __builtin_trap();
    const double g = rng.polyaGamma(std::isfinite(a[0]) ? std::fmod(a[0], 1e3) : 0.0);
    if (!(g > 0.0))
        __builtin_trap();
    return 0;
}
