#pragma once

// Where an incomplete variable's missing values sit in a model with clusters: the
// units at the variable's level whose value is missing, and each one's data rows.
// Shared by the imputation steps that draw a value once per unit.

#include "model/model.h"

#include <cstddef>
#include <vector>

namespace zarvo {

// The unit a data row belongs to at a level: the row itself at level 1, its level-2
// or level-3 cluster above.
int unitOf(const Model& model, int level, std::size_t row);

struct MissingUnits
{
    std::vector<int> units;             // the units whose value is missing, in order
    std::vector<std::vector<int>> rows; // per missing unit: its data rows
};

MissingUnits missingUnits(const Model& model, int variable, int level);

} // namespace zarvo
