#pragma once

// Latent variables (LATENT, FACTOR, PHANTOM): each is a variable missing for every
// case, added to the data, so that the missing-data steps draw it like any other
// incomplete variable: its values from their normal full conditional (its own
// equation and every equation it enters), its indicators' loadings as regression
// coefficients on it.

#include "model/model.h"

#include <string>

namespace zarvo {

// Checks the latent variables against the data and the model, adds them to the data,
// writes FACTOR's equations into the model and identifies each latent variable: its
// mean is 0 (the intercept of its equation is fixed at 0) and the loading of its first
// indicator is 1 (or, with "scale = variance", its variance is 1). Then builds the
// model as `buildModel` does.
bool buildLatentModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

// Latent variables whose equations hold only other latent variables of this set (the
// exogenous factors of a measurement model): their covariance is a parameter of the
// model, implied by those equations (each regressed on the ones before it).
std::vector<int> exogenousLatent(const Model& model);

// Whether the data variable is a latent variable of the model.
bool isLatentVariable(const Model& model, int variable);

} // namespace zarvo
