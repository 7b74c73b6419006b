#pragma once

#include "reading/data.h"
#include "reading/syntax.h"

#include <string>

namespace zarvo {

// WEIGHT: the sampling weight's column in `data` (-1 without WEIGHT), checked: a
// variable of the data, observed and not negative in every row, not all zero, not an
// outcome of MODEL. Errors name the syntax file's line, or the data file, its line and
// the field of the value.
bool samplingWeight(const SyntaxSpec& syntaxSpec, const Dataset& data, int& column, std::string& error);

// The syntax with the sampling weight added as the last predictor of every equation of
// MODEL that lacks it: the imputation model then conditions on the design throughout,
// so the imputations of an incomplete predictor are drawn from p(x | y, w), not from
// p(x | w) p(y | x), which would assume the outcome independent of the design given x
// and bias the design-based analysis when the selection is informative. The automatic
// models of incomplete predictors get it as every other predictor.
SyntaxSpec withSamplingWeight(const SyntaxSpec& syntaxSpec);

// The output's note on the model-based estimates of a run with WEIGHT: why their
// intervals are not design-based, and where design-based ones come from.
std::string samplingWeightNote(const std::string& weight);

} // namespace zarvo
