#pragma once

#include "data.h"
#include "syntax.h"

#include <string>
#include <vector>

namespace zarvo {

struct Term
{
    std::vector<int> vars; // variable indices; more than one for a product
    std::string name;      // "x1" or "x1*x2"
};

// One normal linear regression: outcome = b0 + sum b_t * term_t + e.
struct Equation
{
    int outcome = -1;
    std::vector<Term> terms;
    bool predictorModel = false; // the outcome is a predictor elsewhere
    bool automatic = false;      // added by the engine for an incomplete predictor
    int columns() const { return static_cast<int>(terms.size()) + 1; }
};

// One recorded parameter: the three label fields of "labels.dat" and where
// it comes from.
struct ParameterInfo
{
    enum Kind { Coefficient, ResidualVariance, Standardized, RSquared };
    Kind kind = Coefficient;
    int equation = 0;
    int column = 0; // design column for coefficients (0 = intercept)
    std::string outcome, label, detail;
};

// A model checked against its data, ready to sample.
struct Model
{
    Dataset data;                // centred where asked
    std::vector<double> centres; // subtracted from each variable (0: none)
    std::vector<Equation> equations; // outcome models first, then predictor models
    std::vector<int> modelVariables;     // every variable the model uses, in data order
    std::vector<int> incompleteVariables; // those with missing values, in data order
    std::vector<int> outcomes, completePredictors, missingPredictors;
    std::vector<ParameterInfo> parameters;

    // Missing values take a Metropolis-Hastings step when a term holds the
    // variable more than once (a square), a direct draw from its normal
    // full conditional otherwise: a product with other variables is
    // linear in it, so every regression it enters adds a normal factor.
    bool usesMetropolis(int variable) const;

    // An outcome that predicts nothing: its missing values carry no
    // information about any parameter, so they are integrated out instead
    // of imputed at every iteration (its equation uses the rows where it is
    // observed) and drawn only when an imputed data set is taken. Exact,
    // and cheaper and better mixing than carrying them along.
    bool deferred(int variable) const;
};

// Checks the syntax against the data and builds the model: every name must
// be a variable, each outcome has one equation, fixed predictors are
// complete, and every incomplete predictor without an equation gets a
// normal regression on every other predictor that does not depend on it
// (complete ones, with or without an equation, incomplete ones that have an
// equation, and automatic ones earlier in the sequence).
bool buildModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

} // namespace zarvo
