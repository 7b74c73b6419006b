#pragma once

#include "model/model.h"
#include "reports/report.h"

#include <string>
#include <vector>

namespace zarvo {

// "LATENT VARIABLES:": how the latent variables are identified, their indicators, and
// the variances and covariances of the exogenous ones. Empty without latent variables.
std::string latentSection(const Model& model, const std::vector<ParameterSummary>& summaries);

} // namespace zarvo
