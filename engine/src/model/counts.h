#pragma once

// Count variables (COUNT): negative binomial (the default) or Poisson regressions
// with a log link. A count equation's response is a state column holding its
// Polya-Gamma working response of the log mean (steps/counts.h), which is normal
// given the chain's state, so the normal steps see it as they see a logistic one.

#include "model/model.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <string>

namespace zarvo {

// Poisson is fitted as the negative binomial with its dispersion r fixed here:
// its variance mu + mu^2 / r is within 1% of mu for means up to 100.
constexpr double kPoissonDispersion = 1e4;

// Reads COUNT against the data into Model::counts: every value observed must be a
// whole number of 0 or more (an error naming the data file, line and field), a count
// is not categorical too and is not centred.
bool readCounts(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

// Once the equations are final (after expandCategorical): count outcomes get the
// Count link and a working-response column. Incomplete counts that predict other
// variables are refused for now.
bool countEquations(const SyntaxSpec& syntaxSpec, Model& model, std::string& error);

// A model with clusters: the Count link for an equation of a count outcome.
void countLink(const Model& model, Equation& eq);
// A model with clusters, once built: incomplete count predictors and Poisson
// outcomes are refused for now.
bool checkClusterCounts(const SyntaxSpec& syntaxSpec, const Model& model, std::string& error);

// The recorded parameters of a count equation after its coefficients: "Rate Ratio"
// exp(b) per predictor and, for the negative binomial, "Dispersion" r.
void addCountParameters(Model& model, int equation);

} // namespace zarvo
