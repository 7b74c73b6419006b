#pragma once

#include "model/model.h"
#include "reading/syntax.h"
#include "reports/derived.h"

#include <string>
#include <vector>

namespace zarvo {

// The grand means of the continuous FCS variables, as generated columns ("y" "Grand
// Mean" "Mean"): with their equations y_k = b0 + sum_j b_j y_j + e (j before k), the
// mean of y_k is b0 + sum_j b_j mean(y_j), computed from every recorded row after the
// means before it (a complete FIXED predictor enters with its observed mean). On the
// data's scale: CENTER's centres are added back.
void addGrandMeans(const SyntaxSpec& syntaxSpec, const Model& model, GeneratedPlan& plan);

} // namespace zarvo

namespace zarvo {

struct McmcResult;
struct ParameterSummary;

// FCS with CLUSTERID: MODEL INFORMATION (its variables by level and the model) and
// the estimates in the regression form of model/fcs.h.
std::string twoLevelFcsModelSection(const Model& model);
std::string twoLevelFcsEstimatesSection(const Model& model, const std::vector<ParameterSummary>& summaries);
// The two-level part of SAVE's R script, after the part that reads the imputed data
// sets into `sets`: each level-1 variable after the first regressed on the ones before
// it and the level-2 variables with a random intercept per cluster (lme4::lmer in
// each data set), pooled by Rubin's rules through mitml::testEstimates.
std::string twoLevelPoolingText(const Model& model);

} // namespace zarvo
