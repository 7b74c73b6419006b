#pragma once

#include "model/model.h"
#include "reports/report.h"

#include <string>
#include <vector>

namespace zarvo {

// "LATENT VARIABLES:": how the latent variables are identified, their indicators, and
// the variances and covariances of the exogenous ones, and the posterior predictive
// check of the measurement model. Empty without latent variables.
std::string latentSection(const Model& model, const McmcResult& result, const std::vector<ParameterSummary>& summaries);

// The posterior predictive check's lines (chains/predictive_check.h); empty when the
// model has no items to check.
std::string predictiveCheckText(const Model& model, const McmcResult& result);

} // namespace zarvo
