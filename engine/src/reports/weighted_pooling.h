#pragma once

#include "model/model.h"
#include "reading/syntax.h"

#include <string>

namespace zarvo {

// The pooling R script of a run with WEIGHT: `script` is the model-based one
// (poolingScriptText), whose reading of the imputations, centring and equations it
// keeps; each equation is fitted instead with survey::svyglm under the sampling weight
// `weight` in every imputed data set and the fits pooled by Rubin's rules with
// mitools::MIcombine: design-based estimates and standard errors.
std::string weightedPoolingScriptText(const std::string& script, const std::string& weight);

// What the pooling script fits with WEIGHT: the model's equations as `written` in
// MODEL, without the weight the engine added to them for the imputations (the
// automatic models keep it); a copy of what the script reads, without the data's values.
Model weightedAnalysisModel(const Model& model, const SyntaxSpec& written);

} // namespace zarvo
