#pragma once

// Small helpers shared by the engine tests: simulated data and a fit of a
// syntax text on in-memory data.

#include "reading/data.h"
#include "model/model.h"
#include "model/multilevel.h"
#include "base/rng.h"
#include "chains/sampler.h"
#include "reading/syntax.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fixtures {

// y = b0 + b1 x1 + b2 x2 + b3 x3 (+ b4 x1*x2) + e, predictors standard normal
// with corr(x1, x3) = 0.4, e ~ N(0, residualVar). Missing at random:
// y missing with probability pY when x2 > 0 and pY / 2 otherwise (so
// the rate depends on an observed predictor); x1 missing with probability
// pX1 when x3 > 0 and pX1 / 2 otherwise.
struct Truth
{
    double b0 = 1.0, b1 = 0.5, b2 = -0.3, b3 = 0.2, b4 = 0.0, residualVar = 1.0;
};

inline zarvo::Dataset simulate(std::uint64_t seed, std::size_t n, const Truth& t, double pY = 0.0, double pX1 = 0.0)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"y", "x1", "x2", "x3"};
    d.columns.assign(4, std::vector<double>(n));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal();
        const double x2 = rng.normal();
        const double x3 = 0.4 * x1 + std::sqrt(1 - 0.16) * rng.normal();
        const double y = t.b0 + t.b1 * x1 + t.b2 * x2 + t.b3 * x3 + t.b4 * x1 * x2 + std::sqrt(t.residualVar) * rng.normal();
        const bool yMissing = rng.uniform() < (x2 > 0 ? pY : pY / 2);
        const bool x1Missing = rng.uniform() < (x3 > 0 ? pX1 : pX1 / 2);
        d.columns[0][i] = yMissing ? nan : y;
        d.columns[1][i] = x1Missing ? nan : x1;
        d.columns[2][i] = x2;
        d.columns[3][i] = x3;
    }
    return d;
}

struct Fit
{
    zarvo::Model model;
    zarvo::McmcResult result;
    std::string error;
    bool ok = false;
};

inline Fit fit(const std::string& syntax, const zarvo::Dataset& data, int threads = 0)
{
    Fit f;
    zarvo::SyntaxSpec syntaxSpec;
    if (!zarvo::parseSyntax(syntax, "test.imp", syntaxSpec, f.error) || !zarvo::buildModel(syntaxSpec, data, f.model, f.error))
        return f;
    zarvo::McmcOptions options;
    options.seed = syntaxSpec.seed;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    options.chains = syntaxSpec.chains;
    options.threads = threads;
    options.nimps = syntaxSpec.nimps;
    options.thin = syntaxSpec.thin;
    f.ok = zarvo::runMcmc(f.model, options, f.result, {}, f.error);
    return f;
}

// The same for a model with clusters; messages name its data file "d.dat".
inline Fit fitClusters(const std::string& syntax, const zarvo::Dataset& data)
{
    Fit f;
    zarvo::SyntaxSpec syntaxSpec;
    if (!zarvo::parseSyntax(syntax, "test.imp", syntaxSpec, f.error)
        || !zarvo::buildMultilevelModel(syntaxSpec, data, "d.dat", f.model, f.error))
        return f;
    zarvo::McmcOptions options;
    options.seed = syntaxSpec.seed;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    options.chains = syntaxSpec.chains;
    options.nimps = syntaxSpec.nimps;
    f.ok = zarvo::runMcmc(f.model, options, f.result, {}, f.error);
    return f;
}

// Index of a parameter by its label fields; -1 when absent.
inline int parameter(const zarvo::Model& m, const std::string& outcome, const std::string& kind, const std::string& detail)
{
    for (std::size_t p = 0; p < m.parameters.size(); ++p)
        if (m.parameters[p].outcome == outcome && m.parameters[p].label == kind && m.parameters[p].detail == detail)
            return static_cast<int>(p);
    return -1;
}

} // namespace fixtures
