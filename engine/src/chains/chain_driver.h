#pragma once

#include "steps/conditionals.h"
#include "base/rng.h"
#include "chains/sampler.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {

// One chain of a sampler, as the chain driver runs it: its state, its two random
// streams, one iteration's updates and the values it records. The driver owns
// everything around the chains (seeding, threads, blocks, progress, burn-in PSR
// checks, imputation slots), so every sampler behaves the same there.
class SamplerChain
{
public:
    // The streams of chain `index` (0-based) derived from the run's seed.
    SamplerChain(const McmcOptions& options, int index);
    SamplerChain(const SamplerChain&) = delete;
    SamplerChain& operator=(const SamplerChain&) = delete;
    virtual ~SamplerChain() = default;

    // Iteration `iteration` (1-based over burn-in and sampling): every update once.
    virtual bool step(int iteration, bool burnIn, std::string& error) = 0;
    // The run's parameters at the current state, in their order.
    virtual void record(double* out) = 0;
    // An imputed data set from the current state; draws it needs come from
    // _imputationRng, so that taking imputations never changes the chain.
    virtual void takeImputation(Imputation& imputation) = 0;
    // With McmcOptions::randomEffects: the chain's random-effect draws after burn-in
    // (McmcResult::randomEffects), handed over once the chain is done.
    virtual DrawStore takeRandomEffects() { return {}; }
    // The chain's posterior predictive check (McmcResult::predictive).
    virtual PredictiveCheckTally predictiveCheck() const { return {}; }
    // Acceptance of every Metropolis-Hastings step, in step order.
    virtual std::vector<AcceptanceInfo> acceptance() const { return {}; }
    // After a draw of `parameter` (-1: an imputed value) that is not a finite number: the
    // data row that drove it, for the message (see overflowingRow), or empty.
    virtual std::string nonFiniteSource(int parameter) const = 0;

protected:
    Rng _rng;
    Rng _imputationRng;
};

// Makes chain `index` (0-based); called in chain order before any chain runs.
using ChainMaker = std::function<std::unique_ptr<SamplerChain>(int index)>;

// Runs the chains of a run that records `parameters` per iteration: the contract of
// runMcmc. A recorded value or imputed value that is not a finite number stops the run
// with a message naming the parameter, the iteration and the chain.
bool driveChains(const std::vector<ParameterInfo>& parameters, const McmcOptions& options, const ChainMaker& makeChain,
                 McmcResult& result, const PsrCallback& onPsr, std::string& error);

// The text naming the data row behind a draw that is not a finite number: the row where
// one of `variables` (data variables; their values in `values`, a chain's state, per
// row) is largest in magnitude, when that value is not finite or so large (above 1e50)
// that sums of its squares and products overflow. Empty when no value stands out.
// `centres` are added back so that observed values read as in the data file.
std::string overflowingRow(const Dataset& data, const std::vector<double>& centres,
                           const std::vector<std::vector<double>>& values, const std::vector<int>& variables);

} // namespace zarvo
