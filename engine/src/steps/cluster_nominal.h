#pragma once

// Nominal outcomes of a model with clusters (K categories), as a multinomial probit:
// the latent difference scores of categories 2..K against the first,
// W_k = x'b_k + (random effects of W_k) + e_k, e_k ~ N(0, 1) independent (unit
// variances, no correlations: the identification used without clusters). The
// category is the first when every W_k < 0, else the largest W_k's. Each W_k is the
// response of an equation of its own ("g.2", ...) with its own fixed effects, random
// intercepts and slopes and their covariance, drawn by the normal equations' steps
// (steps/cluster_steps.h) given W_k; this step draws every unit's scores, one at a
// time from its truncated normal given the others.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

// Scores that agree with each unit's observed category (0.5 for its own category,
// -0.5 for the others), for every nominal equation (part of startClusterState).
void startNominalScores(const Model& model, ChainState& state);

class ClusterNominalStep final : public Conditional
{
public:
    // `equations`: the K - 1 equations of one nominal outcome, in category order.
    ClusterNominalStep(const Model& model, std::vector<int> equations);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    std::vector<int> _equations;
    std::vector<int> _category; // per unit the equations use
    std::vector<int> _imputed;  // the positions among them of imputed units
};

} // namespace zarvo
