#pragma once

// The latent cluster means of latent-centred predictors ("CENTER: latent = x;",
// model/latent_mean.h). Each cluster's x#1_j is drawn from its normal full conditional:
// its own level-2 model N(gamma + ..., tau) times x's within-cluster rows
// N(x_ij; x#1_j, s2x) times every equation it enters (y's, through the contextual
// coefficient), an exact draw (ClusterImputationStep's, which sees all of them). Then
// tau, the variance of the latent means, from its full conditional under the Huang &
// Wand (2013) half-t prior that the random effects' variances have (nu = 2, A = 10 x
// x's observed SD): the latent means are random effects, and the 1/s2 prior of an
// observed outcome's residual variance would make the posterior improper at tau = 0
// (Gelman, 2006), where the chains then drift.

#include "steps/cluster_steps.h"

namespace zarvo {

class LatentMeanStep final : public Conditional
{
public:
    LatentMeanStep(const Model& model, int variable);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _own; // the latent mean's level-2 equation
    ClusterImputationStep _means;
    double _scale = 1.0; // A of the half-t prior
    double _aux = 1.0;   // its auxiliary variable a
};

// The equation whose outcome is the variable (-1: none).
int latentMeanEquation(const Model& model, int variable);

} // namespace zarvo
