#pragma once

// Missing values of a continuous variable of a model with clusters that a term holds
// twice (a square, "x*x"): the full conditional is no longer normal, so each missing
// value (one per cluster for a level-2 variable, per level-3 cluster for a level-3 one)
// takes a random-walk Metropolis-Hastings step on it, as without clusters
// (MetropolisImputationStep): its own regression with its random effects times every
// regression it enters, over the rows of its unit, each normal given the chain's state
// (a logistic equation's rows with their own working variances). The proposal's scale
// starts at the variable's observed standard deviation and is tuned toward the target
// acceptance during burn-in only, so the sampled chain is an exact Metropolis-Hastings
// chain.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

class ClusterMetropolisImputationStep final : public Conditional
{
public:
    ClusterMetropolisImputationStep(const Model& model, int variable, double target, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override
    {
        info = {_variable, "", _tuning.rate(), _tuning.target};
        return true;
    }

private:
    // Log density (up to a constant) of the equations the value of one missing unit enters.
    double logDensity(const ChainState& state, std::size_t m) const;
    void setValue(ChainState& state, std::size_t m, double x) const;

    const Model& _model;
    int _variable, _own, _level;
    std::vector<int> _children; // equations whose terms hold it
    std::vector<int> _missing;  // its missing units
    // Per missing unit: its data rows, and per child the units of the child's level
    // that hold its value.
    std::vector<std::vector<int>> _rows;
    std::vector<std::vector<std::vector<int>>> _childUnits;
    ProposalTuning _tuning;
};

} // namespace zarvo
