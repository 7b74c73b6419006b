#pragma once

#include "chains/sampler.h"
#include "model/model.h"

#include <string>
#include <vector>

namespace zarvo {

// RANDOMEFFECT's file: a header row, then one row per random effect of each cluster,
// comma-separated: outcome, effect ("Intercept" or the slope's predictor), level (2 or
// 3), identifier (the CLUSTERID variable of that level), cluster (its value), and the
// posterior mean, SD, median, 2.5% and 97.5% quantiles over every chain's draws after
// burn-in. `model` is the model the chains ran (with its equations).
std::string randomEffectsFileText(const Model& model, const McmcResult& result);

// The saved imputations' columns of plausible values: per random effect, each row's
// cluster's draw in imputation `imputation` (0-based), appended to `columns`; `names`
// gets their names ("y.L2.Intercept"). An imputation of -1 (the data as read) gives
// missing values.
void appendRandomEffectColumns(const Model& model, const McmcResult& result, int imputation,
                               std::vector<std::vector<double>>& columns);
std::vector<std::string> randomEffectColumnNames(const Model& model);

// The output's section on the file: where it is and what it holds.
std::string randomEffectsSection(const Model& model, const std::string& path, bool withImputations);

} // namespace zarvo
