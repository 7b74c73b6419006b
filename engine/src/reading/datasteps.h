#pragma once

#include "reading/data.h"
#include "reading/syntax.h"

#include <string>

namespace zarvo {

// COMPUTE, TRANSFORM and FILTER on the data as read, before any model is built:
//
// - each COMPUTE statement adds a column, each TRANSFORM statement replaces one,
//   in the order written, from the observed values (an expression may use the
//   variables computed before it);
// - FILTER keeps the rows where every condition holds; a row where a condition
//   is missing does not hold (as R's subset()); the other rows are dropped from
//   the data (their case numbers stay in Dataset::cases for the saved files);
// - a value the arithmetic does not define in a row that is used (x/0, log of a
//   value <= 0) is an error naming the data line;
// - a computed variable that the model uses and that is missing in a used row
//   because a variable it reads is missing there is refused: recomputing it
//   from the imputed values at every iteration is not supported.
//
// `section` gets the output's description of what was done (empty when nothing).
bool applyDataSteps(const SyntaxSpec& syntaxSpec, Dataset& data, std::string& section, std::string& error);

// Passive variables ("COMPUTE: passive s = a + b;"): applyDataSteps computes them
// from the observed values like any other, and refuses one that the model uses. In
// each imputed data set (`columns`, named by `names`, on the data's scale) this
// computes them again, in the order written, from the imputed values; a row where
// a variable read is still missing (the model does not impute it) or where the
// arithmetic is undefined for the imputed values is missing. False when a name is
// not among `names`.
bool recomputePassive(const SyntaxSpec& syntaxSpec, const std::vector<std::string>& names,
                      std::vector<std::vector<double>>& columns);

} // namespace zarvo
