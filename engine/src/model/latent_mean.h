#pragma once

// Latent group-mean centring ("CENTER: latent = x;", with CLUSTERID): the cluster mean of
// a level-1 predictor x is a latent variable, "x#1", instead of the observed cluster mean,
// whose sampling error with small clusters biases the between-cluster effect (Lüdtke et
// al., 2008, Psychological Methods 13(3), "The multilevel latent covariate model").
//
// x's two-level model:  x_ij = x#1_j + e_ij,  x#1_j = gamma + u_j  (level 2),
// and an equation  y = b0 + bw x + bc x#1 + ...,  in which bw is the within-cluster
// effect (of x - x#1) and bc the contextual one, so that the between-cluster effect is
// bb = bw + bc:  y = b0 + bw (x - x#1) + bb x#1 + ...  The model is built as those
// equations: x#1 a level-2 variable missing for every cluster (added to the data), x's
// equation "x ~ 1@0 x#1@1" without random effects of its own, and "x#1 ~ 1" at level 2
// (with a level-3 random intercept with three levels). The output reports bw as the
// coefficient of "x - x#1" and bb, recorded as bw + bc on every draw, as that of "x#1".
// Each cluster's x#1 is drawn by its own step (steps/latent_mean.h).

#include "model/model.h"

#include <string>

namespace zarvo {

// Checks the latent-centred predictors against the model and the data, adds their latent
// means and equations and builds the model as `buildMultilevelModel` does (errors in
// the data name `dataPath`).
bool buildLatentMeanModel(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::string& dataPath, Model& model,
                          std::string& error);

// The name of a predictor's latent cluster mean: "x#1".
std::string latentMeanName(const std::string& predictor);

} // namespace zarvo
