#pragma once

#include "model/model.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zarvo {

// One kind of random effect of one equation of the model: its level-2 intercept or a
// level-2 slope (one value per level-2 cluster), or its level-3 intercept (one per
// level-3 cluster). RANDOMEFFECT saves these per cluster.
struct RandomEffectColumn
{
    int equation = 0;
    int level = 2;      // 2 or 3
    int effect = 0;     // level 2: 0 the intercept, k the k-th random slope; level 3: 0
    std::string outcome; // the equation's outcome as the output names it ("y", "g.2")
    std::string effectName; // "Intercept" or the slope's predictor
    std::size_t offset = 0; // where its clusters start in a flat draw
    std::size_t clusters = 0;
};

// The random effects of the model's own equations (not the automatic models of
// incomplete predictors, whose effects are a means to their imputations), in equation
// order, each equation's level-2 effects before its level-3 intercept. A flat draw
// holds them one after the other, each over its clusters in cluster order.
std::vector<RandomEffectColumn> randomEffectColumns(const Model& model);

// Number of values of one flat draw.
std::size_t randomEffectValues(const std::vector<RandomEffectColumn>& columns);

// The column a saved imputation gives an effect: "y.L2.Intercept", "y.L2.x1",
// "y.L3.Intercept".
std::string randomEffectColumnName(const RandomEffectColumn& column);

} // namespace zarvo
