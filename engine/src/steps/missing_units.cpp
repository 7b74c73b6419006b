/*
 * Finds the units whose value of a variable is missing and files the data rows under them, in one
 * pass over the units and one over the rows.
 */
#include "steps/missing_units.h"

#include <cmath>

namespace zarvo {

int unitOf(const Model& model, int level, std::size_t row)
{
    return level == 1 ? static_cast<int>(row) : level == 2 ? model.cluster2[row] : model.cluster3[row];
}

MissingUnits missingUnits(const Model& model, int variable, int level)
{
    MissingUnits result;
    const std::vector<double>& column = model.data.columns[static_cast<std::size_t>(variable)];
    std::vector<int> position(model.units(level), -1);
    for (std::size_t unit = 0; unit < model.units(level); ++unit)
        if (std::isnan(column[static_cast<std::size_t>(model.rowOf(level, unit))])) {
            position[unit] = static_cast<int>(result.units.size());
            result.units.push_back(static_cast<int>(unit));
        }
    result.rows.resize(result.units.size());
    for (std::size_t r = 0; r < model.data.rows(); ++r) {
        // With units 1 and 3 of 0 to 3 missing, position is -1, 0, -1, 1, so a row of unit 3 goes
        // to rows[1].
        const int m = position[static_cast<std::size_t>(unitOf(model, level, r))];
        if (m >= 0)
            result.rows[static_cast<std::size_t>(m)].push_back(static_cast<int>(r));
    }
    return result;
}

} // namespace zarvo
