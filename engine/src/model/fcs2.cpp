/*
 * Turns a two-level FCS request into a model: it turns away what this model does not take, copies
 * the data, numbers the clusters, sorts the listed variables into level 1 and level 2, and lists
 * the parameters. The steps build on each other: a variable can be tested for being constant
 * within clusters only once these are numbered, and parameters can be named only once the levels
 * are settled. The joint model is written as a chain of regressions, each column on those before
 * it, so the order of fcsLevel2 and fcsLevel1 fixes the parameter indices.
 */
#include "model/fcs.h"

#include "model/categories.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zarvo {

// Returns false with error set on a refusal. Up to the reset of model the caller's model is left
// as it was; after it, a false return leaves the model partly filled, so use it only on true.
// clusterIds must hold at least one name, as its front names the clusters.
bool buildTwoLevelFcsModel(const SyntaxSpec& syntaxSpec, const Dataset& input, const std::string& dataPath, Model& model,
                           std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    FcsPlan plan;
    if (!planFcs(syntaxSpec, input, plan, error))
        return false;
    const int line = syntaxSpec.fcsLine;
    if (!syntaxSpec.equations.empty())
        return fail(line, "FCS: with CLUSTERID, FCS imputes on its own; beside MODEL it is not supported yet.");
    if (syntaxSpec.clusterIds.size() > 1)
        return fail(syntaxSpec.clusterLine, "CLUSTERID: FCS imputes with two levels; three are not supported yet.");
    if (!syntaxSpec.center.empty() || !syntaxSpec.groupCenter.empty())
        return fail(syntaxSpec.centerLine, "CENTER: FCS with CLUSTERID models every mean itself; leave CENTER out.");
    if (!syntaxSpec.dropout.empty() || !syntaxSpec.pattern.variable.empty())
        return fail(syntaxSpec.dropout.empty() ? syntaxSpec.pattern.line : syntaxSpec.dropoutLine,
                    "FCS with CLUSTERID has no missingness models (DROPOUT, MISIND) yet.");

    model = Model();
    model.data = input;
    // The changes below, such as filling in level-2 values, go to this copy; input stays as read.
    Dataset& data = model.data;
    if (!categorise(syntaxSpec, data, model, error))
        return false;
    const std::size_t n = data.rows();
    model.levels = 2;
    const int id = data.indexOf(syntaxSpec.clusterIds.front());
    if (id < 0)
        return fail(syntaxSpec.clusterLine, "CLUSTERID: " + quoted(syntaxSpec.clusterIds.front())
                                                + " is not a variable of the data.");
    model.idColumns.push_back(id);
    const std::vector<double>& ids = data.columns[static_cast<std::size_t>(id)];
    std::map<double, int> seen;
    model.cluster2.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Tested before the map is touched: NaN compares false with every key, which would break
        // the map's ordering.
        if (std::isnan(ids[i])) {
            const int dataLine = i < data.lines.size() ? data.lines[i] : 0;
            error = errorText(dataPath, dataLine, "field " + std::to_string(id + 1) + " (" + data.names[static_cast<std::size_t>(id)]
                                                      + "): the cluster identifier is missing; every row needs its cluster.");
            return false;
        }
        // Clusters are numbered from 0 in order of first appearance, whatever their identifiers.
        // Identifiers 7, 7, 3 give cluster2 = 0, 0, 1 and firstRow2 = 0, 2. The size is read
        // before the push_back, so a new cluster's number is also its place in firstRow2.
        const auto found = seen.emplace(ids[i], static_cast<int>(model.firstRow2.size()));
        if (found.second)
            model.firstRow2.push_back(static_cast<int>(i));
        model.cluster2[i] = found.first->second;
    }
    model.clusters2 = model.firstRow2.size();
    model.rowsOf2.resize(model.clusters2);
    // Rows are visited in ascending order, so each cluster's list of rows is ascending too.
    for (std::size_t i = 0; i < n; ++i)
        model.rowsOf2[static_cast<std::size_t>(model.cluster2[i])].push_back(static_cast<int>(i));
    if (model.clusters2 < 3)
        return fail(syntaxSpec.clusterLine, "CLUSTERID: " + std::to_string(model.clusters2)
                                                + " clusters are too few for a level-2 covariance matrix.");

    // Level 1 is the default for every column, listed or not; the cluster identifier gets 0, and
    // the loop below sets the listed variables.
    model.level.assign(data.names.size(), 1);
    model.level[static_cast<std::size_t>(id)] = 0;
    for (const std::string& name : syntaxSpec.fcs) {
        const int v = data.indexOf(name);
        std::vector<double>& column = data.columns[static_cast<std::size_t>(v)];
        // Level 2 when its observed values are constant within every cluster.
        bool constant = true;
        // One value per cluster; NaN means that no observed value of the cluster has been met yet.
        std::vector<double> value(model.clusters2, std::nan(""));
        std::size_t observed = 0;
        // Stops at the first cluster with two different values. The count is then short, but it is
        // above 0, and the comparison with n below is made only when the whole column was read.
        for (std::size_t i = 0; i < n && constant; ++i) {
            if (std::isnan(column[i]))
                continue;
            ++observed;
            double& c = value[static_cast<std::size_t>(model.cluster2[i])];
            if (std::isnan(c))
                c = column[i];
            else if (c != column[i])
                constant = false;
        }
        if (observed == 0)
            return fail(line, "FCS: " + quoted(name) + " has no observed values.");
        // With values 5, missing in one cluster and missing, missing in another, the first becomes
        // 5, 5 and the second stays missing, to be imputed as one level-2 value. Level-1 columns
        // are left alone.
        if (constant && observed < n) {
            // A cluster's missing rows take its observed value when it has one.
            for (std::size_t i = 0; i < n; ++i)
                if (std::isnan(column[i]))
                    column[i] = value[static_cast<std::size_t>(model.cluster2[i])];
        }
        // A nominal variable's K - 1 latent scores, each with its own latent cluster mean,
        // mix too slowly under this sampler to impute soundly.
        if (model.categorical[static_cast<std::size_t>(v)].kind == Categorical::Nominal)
            return fail(line, "FCS: " + quoted(name) + " is nominal; with CLUSTERID, FCS imputes continuous, binary "
                              "and ordinal variables (nominal ones are not supported yet).");
        if (constant && model.categorical[static_cast<std::size_t>(v)].kind != Categorical::None)
            return fail(line, "FCS: " + quoted(name) + " is categorical and constant within the clusters of "
                                  + quoted(syntaxSpec.clusterIds.front()) + "; categorical level-2 variables are not "
                                  "supported yet (list it as continuous, or leave it out).");
        model.level[static_cast<std::size_t>(v)] = constant ? 2 : 1;
        (constant ? model.fcsLevel2 : model.fcsLevel1).push_back(v);
        model.modelVariables.push_back(v);
    }
    // The categorical level-1 variables after the continuous ones (their latent columns'
    // unit residual variance is then given the continuous block).
    std::stable_partition(model.fcsLevel1.begin(), model.fcsLevel1.end(), [&](int v) {
        return model.categorical[static_cast<std::size_t>(v)].kind == Categorical::None;
    });
    // Data column order from here on, while fcsLevel1 and fcsLevel2 keep their own. The search for
    // missing values has to follow the fill-in above: a level-2 variable is incomplete only if
    // some cluster has no observed value at all.
    std::sort(model.modelVariables.begin(), model.modelVariables.end());
    for (int v : model.modelVariables)
        if (std::any_of(data.columns[static_cast<std::size_t>(v)].begin(), data.columns[static_cast<std::size_t>(v)].end(),
                        [](double x) { return std::isnan(x); }))
            model.incompleteVariables.push_back(v);
    if (model.fcsLevel1.empty())
        return fail(line, "FCS: every listed variable is constant within the clusters of "
                              + quoted(syntaxSpec.clusterIds.front()) + "; list at least one level-1 variable.");
    model.centres.assign(data.names.size(), 0.0);
    model.originalVariables = data.names.size();
    model.completePredictors.clear();

    // The parameters, as the regressions that factor the joint model.
    auto nameOf = [&](int v) { return data.names[static_cast<std::size_t>(v)]; };
    // These parameters belong to no MODEL equation, hence equation -1. The column field carries
    // the kind of parameter (an Fcs... code) instead of a data column; a and b are positions
    // within that kind, with b = -1 where one index is enough.
    auto add = [&](const std::string& outcome, const std::string& kind, const std::string& detail, int what, int a, int b) {
        ParameterInfo info;
        info.kind = ParameterInfo::Coefficient;
        info.equation = -1;
        info.column = what;
        info.a = a;
        info.b = b;
        info.outcome = outcome;
        info.label = kind;
        info.detail = detail;
        model.parameters.push_back(info);
    };
    // Taken after the partition of fcsLevel1, since k below is a position in this list.
    const std::vector<FcsColumn> columns = twoLevelFcsColumns(model);
    const int q = static_cast<int>(model.fcsLevel2.size()), p = static_cast<int>(columns.size());
    auto columnName = [&](int k) { return twoLevelFcsColumnName(model, columns[static_cast<std::size_t>(k)]); };
    // Level-2 order: the level-2 variables, then the latent means ("y#1").
    auto betweenName = [&](int k) { return k < q ? nameOf(model.fcsLevel2[static_cast<std::size_t>(k)])
                                                 : columnName(k - q) + "#1"; };
    // Grand means share one index range: 0 to q - 1 for the level-2 variables, then q to q + p - 1
    // for the latent means.
    for (int k = 0; k < q; ++k)
        add(nameOf(model.fcsLevel2[static_cast<std::size_t>(k)]), "Grand Mean", "Mean", FcsGrandMean, k, -1);
    for (int k = 0; k < p; ++k)
        add(columnName(k), "Grand Mean#1", "Mean", FcsGrandMean, q + k, -1);
    // Column k is regressed on columns 0 to k - 1, so three columns give 0 + 1 + 2 = 3 slopes.
    // Only continuous columns get a residual variance, as that of a categorical one is fixed at 1.
    // An ordinal variable with 4 categories adds Th 2 and Th 3.
    for (int k = 0; k < p; ++k) {
        const FcsColumn& c = columns[static_cast<std::size_t>(k)];
        const std::string y = columnName(k);
        for (int l = 0; l < k; ++l)
            add(y, "Level-1", columnName(l), FcsWithinSlope, k, l);
        if (c.kind == Categorical::None)
            add(y, "Level-1", "Residual Var.", FcsWithinVariance, k, -1);
        // Thresholds 2..K-1 of an ordinal variable (the first is 0).
        const int categories = model.categorical[static_cast<std::size_t>(c.variable)].count();
        if (c.kind == Categorical::Ordinal)
            for (int t = 2; t < categories; ++t)
                add(y, "Threshold", "Th " + std::to_string(t), FcsThreshold, k, t);
    }
    // The same chain at level 2, over q + p outcomes. With q = 1 and p = 2 it gives 3 slopes and 3
    // variances, and the latent means are regressed on the level-2 variable, not the other way
    // round. Every outcome has a variance here, categorical ones included, because a latent mean
    // is continuous.
    for (int k = 0; k < q + p; ++k) {
        const bool latent = k >= q;
        const std::string outcome = latent ? columnName(k - q) : nameOf(model.fcsLevel2[static_cast<std::size_t>(k)]);
        for (int l = 0; l < k; ++l)
            add(outcome, "Level-2", latent ? "#1 ~ " + betweenName(l) : betweenName(l), FcsBetweenSlope, k, l);
        add(outcome, "Level-2", latent ? "Var(#1)" : "Residual Var.", FcsBetweenVariance, k, -1);
    }
    return true;
}

// One column per level-1 variable, in the order of fcsLevel1. One is enough because nominal
// variables, which would need K - 1, are refused above. Parameter indices a and b count in this
// order, so a change here shifts them.
std::vector<FcsColumn> twoLevelFcsColumns(const Model& model)
{
    std::vector<FcsColumn> columns;
    for (int v : model.fcsLevel1)
        columns.push_back({v, model.categorical[static_cast<std::size_t>(v)].kind});
    return columns;
}

// The variable's own name serves, since no variable has more than one column.
std::string twoLevelFcsColumnName(const Model& model, const FcsColumn& column)
{
    return model.data.names[static_cast<std::size_t>(column.variable)];
}

} // namespace zarvo
