#pragma once

// Coefficients of MODEL fixed to a value ("x@0.5") or set equal to a labelled one
// ("x (= a)"), checked against the built model and stored in its equations.

#include "model/model.h"
#include "reading/syntax.h"

#include <string>
#include <vector>

namespace zarvo {

// Fills each equation's fixedValue and tiedTo from the syntax. A tie names the label of
// a coefficient; a tie to a fixed coefficient fixes it too. Errors name the file, the
// equation's line and the term: a tie to an unknown label, a constraint on a
// categorical outcome's equation (its latent-response steps draw the coefficients
// without constraints), a tie across two equations of a model with clusters, and a
// term with no single coefficient (a nominal predictor).
bool applyConstraints(const SyntaxSpec& syntaxSpec, Model& model, std::string& error);

} // namespace zarvo

namespace zarvo {

// The fixed and equal coefficients of a model, a line each ("y: x1 fixed at 0.5",
// "y: x2 equal to x1 of y"); empty when there are none.
std::vector<std::string> constraintLines(const Model& model);

} // namespace zarvo
