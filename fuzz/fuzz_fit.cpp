// A whole short run: a syntax file and a data file (the input's two parts, split at a
// line "----"), or SIMULATE's data, checked into a model of any kind and sampled for a
// few iterations. A run either fails with a message or gives only finite draws.

#include "studies/montecarlo.h"
#include "chains/sampler.h"
#include "reading/simulate.h"
#include "reading/syntax.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t cut = input.find("\n----\n");
    const std::string syntax = input.substr(0, cut);
    const std::string dataText = cut == std::string::npos ? std::string() : input.substr(cut + 6);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    if (!zarvo::parseSyntax(syntax, "fuzz.imp", syntaxSpec, error) || syntaxSpec.equations.empty())
        return 0;
    zarvo::Dataset data;
    if (syntaxSpec.simulate.given) {
        if (syntaxSpec.simulate.totalRows() > 300 || syntaxSpec.simulate.equations.size() > 12)
            return 0;
        if (!zarvo::prepareSimulation(syntaxSpec.simulate, "fuzz.imp", syntaxSpec.clusterIds.empty() ? "" : syntaxSpec.clusterIds.front(), error))
            return 0;
        data = zarvo::simulateData(syntaxSpec.simulate, 7);
    } else {
        zarvo::DataReadOptions options;
        options.variables = syntaxSpec.variables;
        options.hasMissingCode = syntaxSpec.hasMissingCode;
        options.missingCode = syntaxSpec.missingCode;
        if (!zarvo::readDataText(dataText, "fuzz.dat", options, data, error) || data.rows() > 300)
            return 0;
    }
    zarvo::McmcOptions options = zarvo::mcmcOptionsFrom(syntaxSpec);
    options.burn = std::min(options.burn, 20);
    options.iterations = std::min(options.iterations, 40);
    options.chains = std::clamp(options.chains, 1, 2);
    options.nimps = std::min(options.nimps, 2);
    options.thin = std::min(options.thin, 5);
    options.threads = 1;
    zarvo::Model model;
    zarvo::McmcResult result;
    if (!zarvo::buildModel(syntaxSpec, data, model, error))
        return 0;
    const bool ran = zarvo::runMcmc(model, options, result, {}, error);
    if (!ran) {
        if (error.empty())
            __builtin_trap(); // a failure always says why
        return 0;
    }
    for (const auto& draws : result.draws)
        for (double v : draws)
            if (!std::isfinite(v))
                __builtin_trap(); // the chain driver stops at the first draw that is not a number
    for (const zarvo::Imputation& imp : result.imputations)
        for (double v : imp.values)
            if (!std::isfinite(v))
                __builtin_trap();
    return 0;
}
