#pragma once

// The covariance of latent variables implied by their equations.

#include "model/model.h"
#include "steps/conditionals.h"

namespace zarvo {

// Cov(a, b) of two exogenous latent variables (exogenousLatent) under the chain's current coefficients and residual
// variances: Cov = (I - B)^-1 Psi (I - B)^-T, taken term by term.
double latentCovariance(const Model& model, const ChainState& state, int a, int b);

} // namespace zarvo
