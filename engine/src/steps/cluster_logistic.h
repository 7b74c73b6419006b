#pragma once

// Binary outcomes with a logistic link in a model with clusters, by Polya-Gamma
// augmentation (Polson, Scott & Windle 2013): given w_i ~ PG(1, eta_i), with eta_i the
// unit's linear predictor (fixed part plus its random effects), the likelihood is
// normal in eta_i with working response kappa_i / w_i (kappa_i = y_i - 1/2) and
// working variance 1 / w_i. So the equation is a normal one with known row variances:
// its fixed effects, random effects and their covariance are drawn by the normal
// equations' steps (steps/cluster_steps.h), weighted by each row's precision; this
// step draws the w_i and sets the working responses and variances. The latent
// response's residual variance is pi^2/3 (for R2 and the variance shares).

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

// Working responses and variances at PG(1, 0)'s mean (w = 1/4) for every logistic
// equation, so that the first coefficient step has a response (part of
// startClusterState).
void startWorkingResponses(const Model& model, ChainState& state);

class ClusterPolyaGammaStep final : public Conditional
{
public:
    ClusterPolyaGammaStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
    std::vector<double> _kappa; // per unit the equation uses: y - 1/2
    std::vector<int> _imputed;  // the positions among them of imputed units
};

} // namespace zarvo
