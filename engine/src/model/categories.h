#pragma once

// Binary, ordinal and nominal variables: their categories and how the model
// codes them (dummy codes, links, latent response columns).

#include "model/model.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <string>

namespace zarvo {

// Most categories a nominal variable may have: each adds a latent
// regression and a dummy code, so a larger count is almost always an
// identifier or a continuous variable declared by mistake.
constexpr int kMaxNominalCategories = 20;

// Reads ORDINAL, NOMINAL and LOGISTIC against the data: the categories of
// each variable (its distinct observed values, which must be whole
// numbers), with an error naming the file, line and field for a value
// that is not, a variable declared both ordered and unordered, a single
// observed category, too many nominal categories, or a logistic variable
// that is not binary.
bool categorise(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error);

// Once the equations are final: nominal predictors enter as dummy codes
// (their first category is the reference), categorical outcomes get their
// links and latent response columns, and a nominal outcome becomes one
// latent regression per category after the first. Fills Model::values and
// Model::source.
bool expandCategorical(const SyntaxSpec& syntaxSpec, Model& model, std::string& error);

// The same for a model with clusters, once its equations are final (nominal outcomes
// already one latent regression per category): a nominal predictor enters as the dummy
// codes of categories 2..K, kept as columns after the data's ("g.2", never saved, at
// the variable's level), and a level-2 model's cluster mean of a complete nominal
// level-1 predictor becomes the cluster's share of each of those categories
// ("mean(g.2)"). Errors for a nominal variable centred or given a random slope.
bool expandClusterNominal(const SyntaxSpec& syntaxSpec, Model& model, std::string& error);

// Model::source of the dummy columns expandClusterNominal added: their variable.
void setNominalSources(Model& model);

// The outcome as the output names it: the variable, or for a nominal
// outcome's latent regression the variable and the category's code
// ("g.2").
std::string equationOutcomeName(const Model& model, const Equation& eq);

// Index of a category (0-based) from its value on the model's scale.
int categoryIndex(const Categorical& c, double level);

} // namespace zarvo
