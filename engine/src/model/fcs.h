#pragma once

#include "model/model.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <string>
#include <vector>

namespace zarvo {

// FCS: an unrestricted joint imputation model of the listed variables, written as a
// sequence of regressions that factors their joint distribution: the continuous
// variables first, in the order listed, each on every one before it (their joint
// normal distribution with free means and covariance matrix), then the binary,
// ordinal and nominal ones, in the order listed, each a latent-response regression
// on every variable before it. Every variable's full conditional then depends on all
// the others, so every association among them is kept. An FCS variable that MODEL
// gives an equation keeps MODEL's; a FIXED one is a predictor of every FCS equation
// and has none of its own.
struct FcsPlan
{
    std::vector<std::string> order;   // the FCS variables that get an equation, in factoring order
    std::vector<std::string> fixed;   // FIXED ones, predictors of every FCS equation
    std::vector<std::string> modelled; // those MODEL's equations cover
};

// Checks FCS against the data (every name a variable of it, no cluster identifier) and
// makes the plan; false with an error naming the file, line and variable.
bool planFcs(const SyntaxSpec& syntaxSpec, const Dataset& data, FcsPlan& plan, std::string& error);

// The syntax with the plan's equations added to MODEL's (FCS itself cleared), which the
// model builders then read like any other.
SyntaxSpec withFcsEquations(const SyntaxSpec& syntaxSpec, const FcsPlan& plan);

// The model of a syntax with FCS: the plan's equations built with MODEL's.
bool buildFcsModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

} // namespace zarvo

namespace zarvo {

// FCS with CLUSTERID: the two-level joint model of continuous variables (as jomo's
// with random intercepts). Each level-1 variable y splits into a within-cluster part
// and a latent cluster mean (its "#1" component): y_ij = mu_j + e_ij, e_ij ~ N(0,
// Sigma_W), and the level-2 vector z_j = (w_j, mu_j) of the level-2 variables and
// the latent means is N(m, Sigma_B), both covariance matrices unrestricted. The
// model has no equations: its parameters are recorded in their regression form
// (ParameterInfo::equation -1, `column` one of the kinds below, `a` the variable's
// place in its level's order, `b` the predictor's), one to one with (m, Sigma_W,
// Sigma_B). Order at level 2: the level-2 variables, then the latent means.
// FcsThreshold: threshold `b` (from 1; the first is 0) of the ordinal level-1 column `a`.
enum FcsParameterKind { FcsGrandMean, FcsWithinSlope, FcsWithinVariance, FcsBetweenSlope, FcsBetweenVariance, FcsThreshold };

// Categorical level-1 variables (ORDINAL, LOGISTIC, NOMINAL) enter through latent
// responses, after the continuous ones (Model::fcsLevel1 holds them in that order): a
// binary or ordinal variable is one latent normal column, its category the interval of
// thresholds its value falls in (the first threshold 0, the grand mean free). Each
// latent column splits into a within part and a latent cluster mean as a continuous
// variable does; its within part's regression on the columns before it has residual
// variance 1, which fixes the latent scale. (Nominal variables are refused: K - 1
// latent scores per variable would fit this layout, but they mix too slowly.)
struct FcsColumn
{
    int variable = 0;
    Categorical::Kind kind = Categorical::None;
};
// The level-1 columns in order, one per variable.
std::vector<FcsColumn> twoLevelFcsColumns(const Model& model);
// A level-1 column's name: its variable's.
std::string twoLevelFcsColumnName(const Model& model, const FcsColumn& column);

// Checks the data and builds that model; errors name the file, line and field.
bool buildTwoLevelFcsModel(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::string& dataPath, Model& model,
                           std::string& error);

} // namespace zarvo
