#pragma once

#include "model/lags.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <string>
#include <utility>
#include <vector>

namespace zarvo {

struct Term
{
    std::vector<int> vars; // variable indices; more than one for a product
    std::string name;      // "x1" or "x1*x2"
};

// One linear regression: response = b0 + sum b_t * term_t (+ random effects) + e.
// For a normal outcome the response is the outcome itself; for a categorical one
// it is a latent column of the chain's state (Probit: the latent normal
// response; Logit: the Polya-Gamma working response; Multinomial: the
// latent difference score of category `category` against the first; Count: the
// Polya-Gamma working response of the log mean, model/counts.h). In a model
// with clusters it has a level and may have random effects at the levels above it.
struct Equation
{
    enum Link { Normal, Probit, Logit, Multinomial, Count };
    int outcome = -1;
    std::vector<Term> terms;
    bool predictorModel = false; // the outcome is a predictor elsewhere
    bool automatic = false;      // added by the engine for an incomplete predictor
    Link link = Normal;
    int response = -1; // state column of the response (the outcome for Normal)
    int category = 0;  // Multinomial: index of the category this equation contrasts with the first
    bool poisson = false; // Count: Poisson instead of negative binomial
    // Selection model (DROPOUT): the data variable whose missingness
    // indicator this probit equation models (-1: none).
    int dropoutOf = -1;
    // Pattern mixture (MISIND): in rows where the indicator column
    // `pattern` is 1, the linear predictor adds patternShift(c) times design
    // column c (column 0 the intercept). Fixed by the user, never drawn.
    int pattern = -1;
    std::vector<double> patternShift;

    // Its level and random effects (models with clusters). Its rows are the units of its
    // outcome's level: data rows at level 1, clusters at level 2 or 3.
    int level = 1;
    std::vector<int> slopes; // terms (single level-1 variables) with a level-2 random slope
    bool randomL2 = false;   // level-2 random intercept and slopes (level-1 equations)
    bool randomL3 = false;   // level-3 random intercept (level-1 and level-2 equations)
    // An incomplete outcome that predicts nothing (Model::deferred): rows where it is
    // missing are left out and its values drawn only when an imputed data set is taken.
    bool deferredRows = false;
    // It holds a lagged predictor (TIMEID): rows without an occasion just before are
    // left out, conditioned on (Occasions).
    bool laggedRows = false;
    // Scales A_k of the half-t priors on the standard deviations of the level-2 effects
    // (intercept, then slopes) and of the level-3 intercept.
    std::vector<double> scaleL2;
    double scaleL3 = 1.0;
    int firstParameter = 0;
    int parameterCount = 0;
    // Coefficients fixed to a value or set equal to another ("x@0.5", "x (= a)" in MODEL),
    // per design column: the fixed value (NaN: not fixed) and the (equation, column) of
    // the labelled coefficient it equals ({-1, -1}: none). Both empty: every one is free.
    std::vector<double> fixedValue;
    std::vector<std::pair<int, int>> tiedTo;
    bool unitResidual = false; // a latent variable's scale: its residual variance is 1

    bool constrained() const { return !fixedValue.empty(); }

    int columns() const { return static_cast<int>(terms.size()) + 1; }
    // Level-2 random effects per cluster: the intercept and the slopes.
    int q() const { return randomL2 ? static_cast<int>(slopes.size()) + 1 : 0; }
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
    // RateRatio: exp(b) of a count equation; Dispersion: its negative binomial r.
    // Covariance: of two latent variables (its source says which).
    enum Kind { Coefficient, ResidualVariance, Standardized, RSquared, Threshold, OddsRatio, PatternAverage, RateRatio, Dispersion,
                Covariance };
    Kind kind = Coefficient;
    int equation = 0;
    int column = 0; // design column for coefficients (0 = intercept); threshold number from 1
    std::string outcome, label, detail;
    // Where the recorded value comes from when its kind alone does not say: the random
    // effects' variances and standard deviations and the shares of a model with clusters.
    // LatentCovariance: of latent variables a and b (data variables), implied by their equations.
    // LatentBetween: the between-cluster effect of a latent-centred predictor, the coefficient
    // `column` of its latent mean plus the coefficient `a` of the predictor (model/latent_mean.h).
    enum Source { FromKind, RandomCovariance, Level3Variance, RandomSd, Level3Sd, ResidualSd, VarianceShare, LatentCovariance,
                  LatentBetween };
    Source source = FromKind;
    int a = 0, b = 0; // RandomCovariance, RandomSd: the matrix entry; VarianceShare: which share
};

enum CountFamily { NotCount = 0, CountNegativeBinomial = 1, CountPoisson = 2 };

// Shares of an outcome's variance (Rights & Sterba, 2019) and its intraclass
// correlations, in the order they are recorded.
enum VarianceShare { ShareFixed, ShareSlopes, ShareIntercepts2, ShareIntercepts3, ShareResidual, ShareIcc2, ShareIcc3 };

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
    // Per data variable: 0 not a count, CountNegativeBinomial or CountPoisson (COUNT).
    std::vector<int> counts;
    // The chain's starting columns: the data's variables, then the nominal
    // predictors' dummy codes and the categorical equations' latent
    // responses (NaN until a chain draws them).
    std::vector<std::vector<double>> values;
    std::vector<int> source; // per state column: the data variable it belongs to
    // Per data variable: the equation modelling its missingness (-1: none).
    std::vector<int> dropoutEquation;
    std::vector<int> latent; // latent variables (LATENT, FACTOR, PHANTOM): missing for every case
    std::vector<int> latentMeans; // latent cluster means of latent-centred predictors (CENTER: latent)

    // The clusters (CLUSTERID); one level and everything empty without them.
    int levels = 1;
    std::size_t originalVariables = 0; // the data file's variables (the rest are cluster means)
    std::vector<std::vector<double>> groupMeans; // per variable: its level-2 cluster means (empty: not group-centred)
    std::vector<int> idColumns;        // level-2 identifier, then level-3 (when three levels)
    std::vector<int> level;            // per data variable: 1, 2 or 3 (0: identifiers, unused)
    std::size_t clusters2 = 0, clusters3 = 0;
    std::vector<int> cluster2, cluster3;   // per row
    std::vector<int> firstRow2, firstRow3; // a representative row of each cluster
    std::vector<std::vector<int>> rowsOf2; // the rows of each level-2 cluster
    std::vector<int> cluster3Of2;          // the level-3 cluster of each level-2 cluster
    // FCS with CLUSTERID (model/fcs.h): its level-1 and level-2 variables, which its own
    // sampler draws (no equations); both empty otherwise.
    std::vector<int> fcsLevel1, fcsLevel2;
    Occasions occasions; // TIMEID and the lagged predictors (model/lags.h); empty without them

    bool clustered() const { return levels > 1; }
    // Rows of a unit of `level` (a data row, a level-2 cluster, a level-3 cluster).
    std::size_t units(int atLevel) const { return atLevel == 1 ? data.rows() : atLevel == 2 ? clusters2 : clusters3; }
    int rowOf(int atLevel, std::size_t unit) const
    {
        return atLevel == 1 ? static_cast<int>(unit) : atLevel == 2 ? firstRow2[unit] : firstRow3[unit];
    }
    // A model with clusters as the writers of data and labels read it after sampling:
    // the data file's variables only, group-centred ones back on their own scale (the
    // writers add only grand-mean centres, and the imputations of a group-centred
    // variable carry their cluster's mean already), and no equations (its own sections
    // describe them). A model without clusters is read as it is.
    Model saved() const;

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
// With CLUSTERID, the model of a multilevel syntax (see model/multilevel.h), the
// data file named by the data's fileName.
bool buildModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

} // namespace zarvo
