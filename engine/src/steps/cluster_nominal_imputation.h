#pragma once

// Missing values of an incomplete nominal predictor of a model with clusters, at its
// own level (a row, a level-2 cluster or a level-3 cluster). Its own model is the
// multinomial probit of nominal outcomes with clusters (steps/cluster_nominal.h): the
// difference scores W_k of categories 2..K, each with the random intercepts of the
// levels above it. The probability of a category is an integral over K - 1 scores,
// so, as without clusters, each missing unit takes an independence Metropolis-Hastings
// step: scores proposed from their own model, N(mu, I), which give a category; accepted
// with the ratio of the likelihoods of every equation the variable predicts (through
// its dummy codes, each normal given the chain's state) at the proposed and the current
// category, since the own model's density cancels against the proposal's. The scores
// step then draws the scores given the category, so the two stay consistent.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

// The dummy codes of a nominal variable from its values in the chain's state (every
// row); nothing for another variable.
void setNominalDummies(const Model& model, ChainState& state, int variable);

class ClusterNominalImputationStep final : public Conditional
{
public:
    ClusterNominalImputationStep(const Model& model, int variable);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    // The log-likelihood of the equations the variable predicts over the rows of missing
    // unit m at the proposed category minus that at the current one (0-based).
    double logLikelihoodRatio(const ChainState& state, std::size_t m, int proposed, int current) const;

    struct Use
    {
        int equation = 0;
        std::vector<int> terms; // fixed terms holding a dummy code (design column term + 1)
    };
    const Model& _model;
    int _variable, _level;
    std::vector<int> _own; // its K - 1 score equations, in category order
    std::vector<Use> _uses;
    std::vector<int> _changingDesigns;
    std::vector<int> _missing;                 // its missing units
    std::vector<std::vector<int>> _rowsOfUnit; // per missing unit: its data rows
    std::vector<double> _proposal;             // the proposed scores, reused
    long long _tries = 0, _accepts = 0;
};

} // namespace zarvo
