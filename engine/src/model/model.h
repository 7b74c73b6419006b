#pragma once

#include "reading/data.h"
#include "reading/syntax.h"

#include <string>
#include <vector>

namespace zarvo {

struct Term
{
    std::vector<int> vars; // variable indices; more than one for a product
    std::string name;      // "x1" or "x1*x2"
};

// One linear regression: response = b0 + sum b_t * term_t + e. For a
// normal outcome the response is the outcome itself; for a categorical one
// it is a latent column of the chain's state (Probit: the latent normal
// response; Logit: the Polya-Gamma working response; Multinomial: the
// latent difference score of category `category` against the first).
struct Equation
{
    enum Link { Normal, Probit, Logit, Multinomial };
    int outcome = -1;
    std::vector<Term> terms;
    bool predictorModel = false; // the outcome is a predictor elsewhere
    bool automatic = false;      // added by the engine for an incomplete predictor
    Link link = Normal;
    int response = -1; // state column of the response (the outcome for Normal)
    int category = 0;  // Multinomial: index of the category this equation contrasts with the first
    // Selection model (DROPOUT): the data variable whose missingness
    // indicator this probit equation models (-1: none).
    int dropoutOf = -1;
    // Pattern mixture (MISIND): in rows where the indicator column
    // `pattern` is 1, the linear predictor adds patternShift(c) times design
    // column c (column 0 the intercept). Fixed by the user, never drawn.
    int pattern = -1;
    std::vector<double> patternShift;
    int columns() const { return static_cast<int>(terms.size()) + 1; }
};

// A binary, ordinal or nominal variable: its categories are the distinct
// observed values, in ascending order.
struct Categorical
{
    enum Kind { None, Ordinal, Nominal };
    Kind kind = None;
    bool logistic = false;
    std::vector<double> codes;  // as in the data file
    std::vector<double> levels; // the same on the model's (centred) scale
    std::vector<int> dummies;   // Nominal: state columns coding categories 2..K (0/1)
    int count() const { return static_cast<int>(codes.size()); }
};

// One recorded parameter: the three label fields of "labels.dat" and where
// it comes from.
struct ParameterInfo
{
    // PatternAverage: a coefficient of the regression averaged over the
    // missingness patterns of a pattern-mixture model.
    enum Kind { Coefficient, ResidualVariance, Standardized, RSquared, Threshold, OddsRatio, PatternAverage };
    Kind kind = Coefficient;
    int equation = 0;
    int column = 0; // design column for coefficients (0 = intercept); threshold number from 1
    std::string outcome, label, detail;
};

// A model checked against its data, ready to sample.
struct Model
{
    Dataset data; // centred where asked; missingness indicators ("y.missing") after the file's variables
    std::vector<double> centres; // subtracted from each variable (0: none)
    std::vector<Equation> equations; // outcome models first, then predictor models
    std::vector<int> modelVariables;     // every variable the model uses, in data order
    std::vector<int> incompleteVariables; // those with missing values, in data order
    std::vector<int> outcomes, completePredictors, missingPredictors;
    std::vector<ParameterInfo> parameters;
    std::vector<Categorical> categorical; // per data variable (kind None: continuous)
    // The chain's starting columns: the data's variables, then the nominal
    // predictors' dummy codes and the categorical equations' latent
    // responses (NaN until a chain draws them).
    std::vector<std::vector<double>> values;
    std::vector<int> source; // per state column: the data variable it belongs to
    // Per data variable: the equation modelling its missingness (-1: none).
    std::vector<int> dropoutEquation;

    bool isCategorical(int variable) const
    {
        return categorical[static_cast<std::size_t>(variable)].kind != Categorical::None;
    }
    // Whether a term holds the data variable (directly or through its dummy codes).
    bool holds(const Term& term, int variable) const;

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
