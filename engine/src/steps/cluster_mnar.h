#pragma once

// Missing not at random in a model with clusters. A selection model (DROPOUT): the
// missingness indicator's probit equation is a level-1 equation with a level-2 random
// intercept (and a level-3 one with three levels), drawn by the steps of any probit
// equation with clusters (steps/cluster_latent.h, steps/cluster_steps.h); the
// variable's missing values are drawn here, jointly with the indicator's latent
// response. A pattern-mixture model (MISIND) needs no step of its own: its outcome
// predicts nothing, so its equation is fitted on the observed pattern and its missing
// values are drawn for imputed data sets with the pattern's fixed shifts added
// (clusterPatternShift).

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

// The missing pattern's fixed shift of one row's linear predictor (0 in the observed
// pattern or without a pattern-mixture model).
double clusterPatternShift(const Model& model, const ChainState& state, int equation, std::size_t row);

// Missing values of a level-1 variable with a selection model: the normal full
// conditional of its own regression (with its random effects) and of every other
// regression it enters, times the probit factor Phi(lp + c y) of its indicator, which
// is 1 in these rows. With z the indicator's latent response, (y, z) are jointly
// normal: z is drawn from its marginal truncated to the missing side of the cut, then
// y given z; an exact draw, nothing to tune.
class ClusterSelectionImputationStep final : public Conditional
{
public:
    ClusterSelectionImputationStep(const Model& model, int variable, int dropoutEquation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    struct Use
    {
        int equation = 0;
        std::vector<int> terms; // the terms holding the variable
        int slope = -1;         // its random slope there (0-based among the slopes), if any
    };
    // The coefficient of the variable in one row of a use, and the rest of that row's
    // linear predictor.
    void linearIn(const ChainState& state, const Use& use, std::size_t row, double& coefficient, double& rest) const;

    const Model& _model;
    int _variable, _own, _dropout;
    std::vector<Use> _uses; // the dropout equation's last
    std::vector<int> _rows; // its missing rows
};

} // namespace zarvo
