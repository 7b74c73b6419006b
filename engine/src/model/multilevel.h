#pragma once

#include "reading/data.h"
#include "model/model.h"
#include "reading/syntax.h"

#include <string>
#include <vector>

namespace zarvo {

// The part of model building for a syntax with CLUSTERID: checks CLUSTERID, the
// levels of the variables, the random slopes and the nesting against the data, and
// builds the model with its clusters. Every incomplete predictor gets an equation at
// its own level (with the random intercepts of the levels above it).
bool buildMultilevelModel(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::string& dataPath,
                          Model& model, std::string& error);

} // namespace zarvo
