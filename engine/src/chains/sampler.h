#pragma once

#include "chains/predictive_check.h"
#include "model/model.h"
#include "base/stats.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace zarvo {

// Told the iterations every chain has made so far (burn-in and sampling,
// summed over the chains) and the total they will make. Called from the
// chains' threads, never two calls at once, with `done` never going down:
// about every 16 iterations of a chain, and once more with done == total
// from the calling thread when the chains are complete.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

struct McmcOptions
{
    std::uint64_t seed = 12345;
    int burn = 1000;
    int iterations = 10000; // after burn-in, per chain
    int chains = 2;
    int threads = 0;        // 0: one per core; never changes the results
    int nimps = 0;
    int thin = 0;           // iterations between a chain's imputations; 0: spread evenly
    bool burnPsr = true;
    double acceptanceTarget = 0.5;
    int tuningBatch = 50;   // burn-in iterations between proposal-scale adjustments
    ProgressCallback onProgress; // may be empty
    // When set, the chains run in blocks of about half a second and this is called on the
    // calling thread after each, with the iterations every chain has drawn so far (burn-in
    // included) and no chain running. Blocks never change the draws.
    std::function<void(int iterations)> onBlock;
    // Quantities computed from each recorded row: `generated` more values per
    // row, written by `generate` after the sampler's own (called from the
    // chains' threads, so it must only read and write the row it is given).
    std::size_t generated = 0;
    std::function<void(double* row)> generate;
    // RANDOMEFFECT: each chain keeps the random effects of every iteration after burn-in
    // and every imputation holds those of its iteration (model/random_effects.h).
    bool randomEffects = false;
};

struct PsrCheck
{
    int iteration = 0; // iterations so far
    int from = 0;      // first iteration compared (second half)
    double highest = 0.0;
    int parameter = -1; // 0-based; -1 when no PSR could be computed
};

struct AcceptanceReport
{
    int variable = -1;
    std::string what; // "" (missing values), "thresholds", "categories"
    std::vector<double> rateByChain; // over the iterations after burn-in
    double target = 0.5;             // NaN: an untuned step
};

struct Imputation
{
    int chain = 0;
    int iteration = 0; // after burn-in, 1-based
    // The imputed values of Model::incompleteVariables, variable by
    // variable, each over its missing rows in row order (centred scale).
    std::vector<double> values;
    // With McmcOptions::randomEffects: one flat draw of the random effects.
    std::vector<double> randomEffects;
};

// Storage for draws that is not zero-filled first: every value is written
// by the sampler before anything reads it, and filling gigabytes of draws
// with zeros costs a pass over all of them.
template <typename T>
struct UninitialisedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using DrawStore = std::vector<double, UninitialisedAllocator<double>>;

struct McmcResult
{
    int burn = 0;
    int iterations = 0; // after burn-in, per chain (may exceed the request to fit the imputations)
    int chains = 0;
    std::size_t parameters = 0;
    // Per chain, (burn + iterations) rows of `parameters` values.
    std::vector<DrawStore> draws;
    std::vector<PsrCheck> burnPsr;
    std::vector<AcceptanceReport> acceptance;
    std::vector<Imputation> imputations; // in imputation order
    // With McmcOptions::randomEffects, per chain: a flat draw of the random effects
    // (model/random_effects.h) per iteration after burn-in, iteration-major.
    std::vector<DrawStore> randomEffects;
    std::size_t randomEffectCount = 0; // values per iteration
    // Per chain: the posterior predictive check of a latent-variable model's measurement
    // part (chains/predictive_check.h); no draws for other models.
    std::vector<PredictiveCheckTally> predictive;

    // Draws of one parameter in one chain for iterations [first, last)
    // counted from 0 over burn-in and sampling together.
    Series series(int chain, std::size_t parameter, int first, int last) const;
    // The same over the iterations after burn-in.
    Series sampled(int chain, std::size_t parameter) const;
};

// Iterations between a chain's imputations (0 without imputations) and the
// iterations after burn-in that a run makes: the request, or more when
// THIN spaces the imputations further apart than the request allows. In 64
// bits: NIMPS times THIN easily passes the range of an int.
std::int64_t imputationSpacing(const McmcOptions& options);
std::int64_t iterationsToRun(const McmcOptions& options);

// Most iterations (burn-in and sampling) one chain can make.
constexpr std::int64_t kMaxIterationsPerChain = 2000000000;

// Empty when a chain can make the run the options ask for; otherwise why
// not, naming the commands to change.
std::string countsProblem(const McmcOptions& options);

// Called on the calling thread after every burn-in PSR check.
using PsrCallback = std::function<void(const PsrCheck&)>;

// Runs the chains of any model, with or without clusters (in parallel threads,
// each with its own random stream derived from the seed, so the result does not
// depend on the number of threads); each chain's steps are those the step kinds
// claim (steps/registry.h). Returns false with an error for a design that cannot be fitted
// (for example perfectly collinear predictors).
bool runMcmc(const Model& model, const McmcOptions& options, McmcResult& result, const PsrCallback& onPsr,
             std::string& error);

// Highest PSR over all parameters for the first `iterationsSoFar`
// iterations, computed on their second half as coda does.
PsrCheck burnInPsr(const McmcResult& result, int iterationsSoFar);

} // namespace zarvo
