#pragma once

// The level-2 random-intercept variance of a level-1 equation of a model with clusters
// (normal, probit or logistic), drawn overrelaxed (Neal, 1998) instead of from its
// inverse-gamma full conditional. Given the random intercepts u_j and the Huang-Wand
// auxiliary, tau is IG(alpha, beta) with alpha = (nu + J) / 2, beta = sum u_j^2 / 2 +
// nu / aux, so g = beta / tau is Gamma(alpha, 1), and h = (g / alpha)^(1/3) is close to
// normal (Wilson & Hilferty, 1931) with mean m = 1 - 1 / (9 alpha) and variance
// s^2 = 1 / (9 alpha). The move proposes h' = m + a (h - m) + sqrt(1 - a^2) s e, e
// standard normal, which is reversible with respect to that normal, and accepts it by
// Metropolis-Hastings with the ratio of the exact density of h to the normal one, so
// the full conditional is left exactly invariant (the acceptance is 0.998 with 10
// clusters, 0.9999 with 100). With a near -1 the new variance lies on the far side of
// its conditional: where the random intercepts are well determined by their clusters
// (most of the variance's posterior spread is its spread given them), its draws become
// anticorrelated instead of following the intercepts. Then the auxiliary from its full
// conditional.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>

namespace zarvo {

class OverrelaxedVarianceStep final : public Conditional
{
public:
    OverrelaxedVarianceStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

    // The equations it serves: level-1 normal, probit and logistic equations of a model
    // with clusters whose only level-2 random effect is the intercept (outcome models
    // and the automatic models of incomplete predictors alike). Count and nominal
    // outcomes keep the inverse-Wishart step: not measured there.
    static bool applies(const Model& model, int equation);

    // The proposal's autoregression; measured on engine/bench/check_ml_probit_speed.R
    // (engine/README.md).
    static constexpr double kOverrelaxation = -0.98;

private:
    const Model& _model;
    int _equation;
};

} // namespace zarvo
