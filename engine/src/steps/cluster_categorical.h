#pragma once

// Missing values of an incomplete binary or ordinal predictor of a model with clusters,
// at its own level (a row, a level-2 cluster or a level-3 cluster). Its own model is a
// probit regression of its latent response with the random intercepts of the levels
// above it (steps/cluster_latent.h). A missing value's category is drawn from its
// own model's probability of each category times the likelihood of every equation it
// predicts over the rows of its unit (each normal given the chain's state, so linear
// in the value, or for a square taken per category); then its latent response from
// its normal truncated to that category.
// Drawing both together keeps the latent response consistent with the category.
// A binary LOGISTIC predictor's own model is a logistic regression with those random
// intercepts: its category is drawn with the logistic probabilities in place of the
// probit ones, its working response set to the new category's with the unit's Polya-Gamma
// variance, which its Polya-Gamma step (steps/cluster_logistic.h) then draws again,
// as without clusters.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

class ClusterCategoricalImputationStep final : public Conditional
{
public:
    ClusterCategoricalImputationStep(const Model& model, int variable);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    // One equation the variable predicts: the design columns that hold it.
    struct Use
    {
        int equation = 0;
        std::vector<int> terms; // fixed terms (design column term + 1)
        int slope = -1;         // random-slope index among the equation's slopes, if any
    };
    const Model& _model;
    int _variable, _own, _level;
    std::vector<Use> _uses;
    std::vector<int> _changingDesigns;
    std::vector<int> _missing;                 // its missing units
    std::vector<std::vector<int>> _rowsOfUnit; // per missing unit: its data rows
    std::vector<double> _logWeights;           // per category, reused
    bool _square = false;                      // a term holds it twice
    std::vector<double> _squareLog;            // per category: the log likelihood of what it predicts (squares)
};

} // namespace zarvo
