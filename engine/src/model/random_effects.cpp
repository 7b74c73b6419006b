/*
 * Lays the random effects of a model out as columns of one flat vector. One walk over the
 * equations fixes the order and the offsets; the total length and the saved names are then read
 * off the resulting columns.
 */
#include "model/random_effects.h"

namespace zarvo {

std::vector<RandomEffectColumn> randomEffectColumns(const Model& model)
{
    std::vector<RandomEffectColumn> out;
    std::size_t offset = 0;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        // The outcome name comes from the equation's first parameter, so one without parameters
        // has none to read.
        if (eq.automatic || eq.parameterCount == 0)
            continue;
        const std::string outcome = model.parameters[static_cast<std::size_t>(eq.firstParameter)].outcome;
        auto add = [&](int level, int effect, const std::string& name) {
            RandomEffectColumn c;
            c.equation = static_cast<int>(e);
            c.level = level;
            c.effect = effect;
            c.outcome = outcome;
            c.effectName = name;
            c.offset = offset;
            c.clusters = level == 2 ? model.clusters2 : model.clusters3;
            // With 10 level-2 and 3 level-3 clusters, an intercept, one slope and a level-3
            // intercept start at 0, 10 and 20.
            offset += c.clusters;
            out.push_back(c);
        };
        if (eq.randomL2)
            for (int k = 0; k < eq.q(); ++k)
                add(2, k, k == 0 ? std::string("Intercept")
                                 : eq.terms[static_cast<std::size_t>(eq.slopes[static_cast<std::size_t>(k - 1)])].name);
        if (eq.randomL3)
            add(3, 0, "Intercept");
    }
    return out;
}

std::size_t randomEffectValues(const std::vector<RandomEffectColumn>& columns)
{
    // The last column ends the vector: in that example 20 + 3 = 23.
    return columns.empty() ? 0 : columns.back().offset + columns.back().clusters;
}

std::string randomEffectColumnName(const RandomEffectColumn& column)
{
    return column.outcome + ".L" + std::to_string(column.level) + "." + column.effectName;
}

} // namespace zarvo
