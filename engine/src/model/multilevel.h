#pragma once

#include "reading/data.h"
#include "model/model.h"
#include "reading/syntax.h"

#include <string>
#include <vector>

namespace zarvo {

// One normal regression of a multilevel model. Its rows are the units of
// its outcome's level: data rows at level 1, clusters at level 2 or 3.
struct MlEquation
{
    int outcome = -1;
    int level = 1;
    std::vector<Term> terms;  // the fixed part after the intercept
    std::vector<int> slopes;  // terms (single variables) with a level-2 random slope
    bool randomL2 = false;    // level-2 random intercept and slopes (level-1 equations)
    bool randomL3 = false;    // level-3 random intercept (level-1 and level-2 equations)
    bool predictorModel = false;
    bool automatic = false;
    // An outcome that predicts nothing: rows where it is missing carry no
    // information about any parameter, so they are left out and its
    // values drawn only when an imputed data set is taken.
    bool deferred = false;
    int columns() const { return static_cast<int>(terms.size()) + 1; }
    int q() const { return randomL2 ? static_cast<int>(slopes.size()) + 1 : 0; }
    // Scales A_k of the half-t priors on the standard deviations of the
    // level-2 effects (intercept, then slopes) and of the level-3 intercept.
    std::vector<double> scaleL2;
    double scaleL3 = 1.0;
    int firstParameter = 0;
    int parameterCount = 0;
};

// Where a multilevel parameter's value comes from in a chain's state.
struct MlParameter
{
    enum Kind { Beta, Cov2, Var3, Residual, Sd2, Sd3, ResidualSd, Share };
    Kind kind = Beta;
    int equation = 0;
    int a = 0, b = 0; // Beta: column; Cov2/Sd2: matrix entry; Share: which share
};

// Shares of an outcome's variance (Rights & Sterba, 2019) and its
// intraclass correlations, in the order they are recorded.
enum MlShare { ShareFixed, ShareSlopes, ShareIntercepts2, ShareIntercepts3, ShareResidual, ShareIcc2, ShareIcc3 };

struct MultilevelModel
{
    Dataset data;                     // centred where asked; derived columns after the file's
    std::size_t originalVariables = 0; // the data file's variables (the rest are cluster means)
    std::vector<double> centres;      // grand-mean centres (0: none)
    std::vector<std::vector<double>> groupMeans; // per variable: its level-2 cluster means (empty: not group-centred)
    int levels = 2;
    std::vector<int> idColumns;       // level-2 identifier, then level-3 (when three levels)
    std::vector<int> level;           // per data variable: 1, 2 or 3 (0: identifiers, unused)

    std::size_t clusters2 = 0, clusters3 = 0;
    std::vector<int> cluster2, cluster3;           // per row
    std::vector<int> firstRow2, firstRow3;         // a representative row of each cluster
    std::vector<std::vector<int>> rowsOf2;         // the rows of each level-2 cluster
    std::vector<int> cluster3Of2;                  // the level-3 cluster of each level-2 cluster

    std::vector<MlEquation> equations; // outcome models first, then predictor models
    std::vector<int> modelVariables, incompleteVariables, outcomes, completePredictors, missingPredictors;
    std::vector<ParameterInfo> parameters; // label fields, as labels.dat carries them
    std::vector<MlParameter> sources;      // one per parameter

    // Rows of a unit of `level` (a data row, a level-2 cluster, a level-3 cluster).
    std::size_t units(int atLevel) const { return atLevel == 1 ? data.rows() : atLevel == 2 ? clusters2 : clusters3; }
    int rowOf(int atLevel, std::size_t unit) const
    {
        return atLevel == 1 ? static_cast<int>(unit) : atLevel == 2 ? firstRow2[unit] : firstRow3[unit];
    }
    // A Model that carries the data, centres and parameters, for the shared
    // report, label, imputation and SAVE writers (completedData included).
    Model shell() const;
};

// Checks CLUSTERID, the levels of the variables, the random slopes and
// the nesting against the data, and builds the model. Every incomplete
// predictor gets an equation at its own level (with the random intercepts
// of the levels above it).
bool buildMultilevelModel(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::string& dataPath,
                          MultilevelModel& model, std::string& error);

} // namespace zarvo
