#include "model/multilevel.h"
#include "model/latent_mean.h"

#include "model/categories.h"
#include "model/constraints.h"
#include "model/model_parts.h"
#include "model/counts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

namespace zarvo {

namespace {

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

std::string numberWord(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

double observedSd(const std::vector<double>& column)
{
    double sum = 0.0, squares = 0.0;
    std::size_t k = 0;
    for (double x : column)
        if (!std::isnan(x)) {
            sum += x;
            squares += x * x;
            ++k;
        }
    if (k < 2)
        return 1.0;
    const double mean = sum / static_cast<double>(k);
    const double var = (squares - static_cast<double>(k) * mean * mean) / static_cast<double>(k - 1);
    return var > 0.0 ? std::sqrt(var) : 1.0;
}

} // namespace

bool buildMultilevelModel(const SyntaxSpec& syntaxSpec, const Dataset& input, const std::string& dataPath,
                          Model& model, std::string& error)
{
    model = Model();
    model.data = input;
    Dataset& data = model.data;
    const std::string& file = syntaxSpec.fileName;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    // Missingness models add their indicators to the data, as without clusters.
    Indicators indicators;
    if (!addIndicators(syntaxSpec, input, data, indicators, error))
        return false;
    const std::vector<int>& indicatorOf = indicators.of;
    // TIMEID: a column for each lagged predictor (model/lags.h).
    if (!addLagColumns(syntaxSpec, dataPath, data, model.occasions, error))
        return false;
    const std::size_t n = data.rows();
    const std::size_t nv = data.names.size();
    auto failData = [&](std::size_t row, int column, const std::string& message) {
        const int line = row < data.lines.size() ? data.lines[row] : 0;
        error = errorText(dataPath, line,
                          "field " + std::to_string(column + 1) + " (" + data.names[static_cast<std::size_t>(column)]
                              + "): " + message);
        return false;
    };
    auto lookup = [&](const std::string& name, int line, const std::string& command, int& index) {
        index = data.indexOf(name);
        if (index < 0) {
            error = errorText(file, line, command + ": " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        return true;
    };

    // Cluster identifiers, innermost (level 2) first.
    model.levels = static_cast<int>(syntaxSpec.clusterIds.size()) + 1;
    for (auto it = syntaxSpec.clusterIds.rbegin(); it != syntaxSpec.clusterIds.rend(); ++it) {
        int idx;
        if (!lookup(*it, syntaxSpec.clusterLine, "CLUSTERID", idx))
            return false;
        model.idColumns.push_back(idx);
    }
    for (int id : model.idColumns)
        for (std::size_t i = 0; i < n; ++i)
            if (std::isnan(data.columns[static_cast<std::size_t>(id)][i]))
                return failData(i, id, "the cluster identifier is missing; every row needs its cluster.");
    auto number = [](const std::vector<double>& ids, std::vector<int>& index, std::vector<int>& first) {
        std::map<double, int> seen;
        index.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto found = seen.emplace(ids[i], static_cast<int>(first.size()));
            if (found.second)
                first.push_back(static_cast<int>(i));
            index[i] = found.first->second;
        }
    };
    const int id2 = model.idColumns[0];
    number(data.columns[static_cast<std::size_t>(id2)], model.cluster2, model.firstRow2);
    model.clusters2 = model.firstRow2.size();
    model.rowsOf2.resize(model.clusters2);
    for (std::size_t i = 0; i < n; ++i)
        model.rowsOf2[static_cast<std::size_t>(model.cluster2[i])].push_back(static_cast<int>(i));
    if (model.levels == 3) {
        const int id3 = model.idColumns[1];
        number(data.columns[static_cast<std::size_t>(id3)], model.cluster3, model.firstRow3);
        model.clusters3 = model.firstRow3.size();
        model.cluster3Of2.assign(model.clusters2, -1);
        for (std::size_t i = 0; i < n; ++i) {
            const auto j = static_cast<std::size_t>(model.cluster2[i]);
            if (model.cluster3Of2[j] < 0) {
                model.cluster3Of2[j] = model.cluster3[i];
            } else if (model.cluster3Of2[j] != model.cluster3[i]) {
                const auto first = static_cast<std::size_t>(model.firstRow2[j]);
                return failData(i, id2,
                                data.names[static_cast<std::size_t>(id2)] + " "
                                    + numberWord(data.columns[static_cast<std::size_t>(id2)][i]) + " is in "
                                    + data.names[static_cast<std::size_t>(id3)] + " "
                                    + numberWord(data.columns[static_cast<std::size_t>(id3)][i]) + " here but in "
                                    + data.names[static_cast<std::size_t>(id3)] + " "
                                    + numberWord(data.columns[static_cast<std::size_t>(id3)][first]) + " on line "
                                    + std::to_string(data.lines[first]) + ": the clusters are not nested (give each "
                                    + data.names[static_cast<std::size_t>(id2)] + " an identifier of its own).");
            }
        }
    }

    // Equations as written.
    struct Given
    {
        Equation eq;
        int line = 0;
        std::vector<std::string> slopes;
    };
    std::vector<Given> given;
    {
        std::vector<Equation> read;
        if (!readEquations(syntaxSpec, data, read, error))
            return false;
        for (std::size_t k = 0; k < read.size(); ++k)
            given.push_back({read[k], syntaxSpec.equations[k].line, syntaxSpec.equations[k].randomSlopes});
    }
    {
        std::vector<Equation> plain;
        for (const Given& g : given)
            plain.push_back(g.eq);
        if (!checkFixed(syntaxSpec, data, plain, error))
            return false;
    }
    for (const Given& g : given) {
        auto usesId = [&](int v) { return contains(model.idColumns, v); };
        bool bad = usesId(g.eq.outcome);
        for (const Term& t : g.eq.terms)
            for (int v : t.vars)
                bad = bad || usesId(v);
        if (bad)
            return fail(g.line, "MODEL: a cluster identifier cannot be an outcome or a predictor.");
    }

    // The selection models: a probit regression of the indicator on the variable
    // itself and the listed predictors, at level 1 with the random intercepts of the
    // levels above (set with the other equations' below).
    std::vector<Given> dropouts;
    {
        std::vector<Equation> plain;
        for (const Given& g : given)
            plain.push_back(g.eq);
        std::vector<Equation> read;
        if (!readDropouts(syntaxSpec, data, input.names.size(), plain, indicators, model.idColumns, read, error))
            return false;
        for (std::size_t k = 0; k < read.size(); ++k)
            dropouts.push_back({read[k], syntaxSpec.dropout[k].line, {}});
    }

    // Variables the model uses, in data order.
    for (std::size_t v = 0; v < nv; ++v) {
        bool used = false;
        for (const std::vector<Given>* list : {&given, &dropouts})
            for (const Given& g : *list) {
                used = used || g.eq.outcome == static_cast<int>(v);
                for (const Term& t : g.eq.terms)
                    used = used || contains(t.vars, static_cast<int>(v));
            }
        used = used || (!syntaxSpec.pattern.variable.empty()
                        && static_cast<int>(v) == indicatorOf[static_cast<std::size_t>(input.indexOf(syntaxSpec.pattern.variable))]);
        used = used || isLagged(model.occasions, static_cast<int>(v));
        if (used)
            model.modelVariables.push_back(static_cast<int>(v));
    }

    // Ordinal and binary variables: their categories, from the data as read.
    if (!categorise(syntaxSpec, data, model, error))
        return false;
    if (!readCounts(syntaxSpec, data, model, error))
        return false;
    // A missingness indicator is binary: a selection model's is its probit outcome.
    markIndicatorsBinary(indicators, model);

    // Each variable's level: constant within the level-3 clusters, within
    // the level-2 clusters, or neither. A cluster's missing rows take the
    // value of its observed rows (the value is known for the cluster).
    model.level.assign(nv, 0);
    std::vector<std::size_t> firstVarying(nv, n); // per variable: a row where it varies within its level-2 cluster
    for (int v : model.modelVariables) {
        if (isLagColumn(model.occasions, v)) { // at the occasions, as its variable (checked to be level 1)
            model.level[static_cast<std::size_t>(v)] = 1;
            continue;
        }
        std::vector<double>& col = data.columns[static_cast<std::size_t>(v)];
        auto constantWithin = [&](const std::vector<int>& clusterOf, std::size_t count, std::size_t& firstBad,
                                  std::size_t& varyingClusters, std::size_t& checkedClusters) {
            std::vector<double> value(count, std::nan(""));
            std::vector<char> varies(count, 0), counted(count, 0);
            std::vector<int> rowsSeen(count, 0);
            firstBad = n;
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(col[i]))
                    continue;
                const auto c = static_cast<std::size_t>(clusterOf[i]);
                if (++rowsSeen[c] == 1) {
                    value[c] = col[i];
                } else if (col[i] != value[c] && !varies[c]) {
                    varies[c] = 1;
                    if (firstBad == n)
                        firstBad = i;
                }
            }
            varyingClusters = checkedClusters = 0;
            for (std::size_t c = 0; c < count; ++c)
                if (rowsSeen[c] > 1) {
                    ++checkedClusters;
                    varyingClusters += varies[c] ? 1 : 0;
                }
            return value;
        };
        int lv = 1;
        std::vector<double> values;
        std::size_t bad2 = n, vary2 = 0, checked2 = 0;
        const std::vector<double> at2 = constantWithin(model.cluster2, model.clusters2, bad2, vary2, checked2);
        if (model.levels == 3) {
            std::size_t bad3 = n, vary3 = 0, checked3 = 0;
            const std::vector<double> at3 = constantWithin(model.cluster3, model.clusters3, bad3, vary3, checked3);
            if (vary3 == 0 && checked3 > 0) {
                lv = 3;
                values = at3;
            }
        }
        if (lv == 1 && vary2 == 0 && checked2 > 0) {
            lv = 2;
            values = at2;
        }
        // Constant in nearly every cluster but not in all, with more values
        // than a dummy has: a level-2 variable with a slip in the data,
        // which would otherwise silently become a level-1 variable.
        std::set<double> distinct;
        for (double x : col)
            if (!std::isnan(x) && distinct.size() < 3)
                distinct.insert(x);
        if (lv == 1 && checked2 >= 5 && vary2 * 5 <= checked2 && distinct.size() > 2)
            return failData(bad2, v,
                            "varies within " + data.names[static_cast<std::size_t>(id2)] + " "
                                + numberWord(data.columns[static_cast<std::size_t>(id2)][bad2]) + " ("
                                + std::to_string(vary2) + " of " + std::to_string(checked2)
                                + " clusters) but is constant within the others; a level-2 variable must be "
                                  "constant within each cluster.");
        // A latent cluster mean (CENTER: latent) is missing everywhere and a level-2 variable.
        for (const std::string& x : syntaxSpec.latentCenter)
            if (data.names[static_cast<std::size_t>(v)] == latentMeanName(x)) {
                lv = 2;
                values = at2;
            }
        model.level[static_cast<std::size_t>(v)] = lv;
        firstVarying[static_cast<std::size_t>(v)] = bad2;
        if (lv > 1) {
            const std::vector<int>& clusterOf = lv == 2 ? model.cluster2 : model.cluster3;
            for (std::size_t i = 0; i < n; ++i)
                if (std::isnan(col[i]))
                    col[i] = values[static_cast<std::size_t>(clusterOf[i])];
        }
    }

    // A missingness model is for a level-1 variable; its indicator is a level-1
    // variable even where whole clusters are missing.
    for (std::size_t v = 0; v < indicatorOf.size(); ++v) {
        const int indicator = indicatorOf[v];
        if (indicator < 0)
            continue;
        const bool isDropout = std::any_of(dropouts.begin(), dropouts.end(),
                                           [&](const Given& g) { return g.eq.outcome == indicator; });
        const int line = isDropout ? std::find_if(dropouts.begin(), dropouts.end(),
                                                  [&](const Given& g) { return g.eq.outcome == indicator; })->line
                                   : syntaxSpec.pattern.line;
        if (model.level[v] > 1)
            return fail(line, std::string(isDropout ? "DROPOUT: " : "MISIND: ") + quoted(data.names[v]) + " is a level-"
                                  + std::to_string(model.level[v]) + " variable (constant within its clusters); "
                                  "missingness models with CLUSTERID are for level-1 variables.");
        model.level[static_cast<std::size_t>(indicator)] = 1;
        firstVarying[static_cast<std::size_t>(indicator)] = n;
    }

    // Centring: grand mean of the observed rows, or each level-2 cluster's
    // observed mean (a cluster with none observed uses the grand mean).
    if (!centreAtGrandMeans(syntaxSpec, model, error))
        return false;
    model.groupMeans.assign(nv, {});
    for (const std::string& name : syntaxSpec.groupCenter) {
        int idx;
        if (!lookup(name, syntaxSpec.centerLine, "CENTER", idx))
            return false;
        const auto vi = static_cast<std::size_t>(idx);
        if (model.centres[vi] != 0.0)
            return fail(syntaxSpec.centerLine, "CENTER: " + quoted(name) + " is centred twice (grandmean and groupmean).");
        if (model.level[vi] != 1)
            return fail(syntaxSpec.centerLine, "CENTER: " + quoted(name) + " is constant within clusters (a level-"
                                                   + std::to_string(std::max(2, model.level[vi]))
                                                   + " variable or unused); group-mean centring would make it zero.");
        std::vector<double>& col = data.columns[vi];
        // Its imputed values are categories, which a cluster's mean would move off.
        if (model.isCategorical(idx) && std::any_of(col.begin(), col.end(), [](double x) { return std::isnan(x); }))
            return fail(syntaxSpec.centerLine, "CENTER: " + quoted(name)
                                                   + " is an incomplete categorical variable; its imputed categories "
                                                     "cannot be centred within clusters (centre it at the grand mean).");
        double all = 0.0;
        std::size_t allCount = 0;
        std::vector<double> sum(model.clusters2, 0.0);
        std::vector<std::size_t> count(model.clusters2, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(col[i])) {
                sum[static_cast<std::size_t>(model.cluster2[i])] += col[i];
                ++count[static_cast<std::size_t>(model.cluster2[i])];
                all += col[i];
                ++allCount;
            }
        std::vector<double>& means = model.groupMeans[vi];
        means.resize(model.clusters2);
        for (std::size_t j = 0; j < model.clusters2; ++j)
            means[j] = count[j] ? sum[j] / static_cast<double>(count[j]) : (allCount ? all / static_cast<double>(allCount) : 0.0);
        for (std::size_t i = 0; i < n; ++i)
            col[i] -= means[static_cast<std::size_t>(model.cluster2[i])];
    }

    // Levels of the equations and their random parts.
    for (Given& g : given) {
        Equation& eq = g.eq;
        eq.level = model.level[static_cast<std::size_t>(eq.outcome)];
        for (const Term& t : eq.terms)
            for (int v : t.vars)
                if (model.level[static_cast<std::size_t>(v)] < eq.level && model.isCategorical(v)
                    && firstVarying[static_cast<std::size_t>(v)] < n)
                    // Categories are the values most often slipped within a cluster by hand:
                    // the data line shows where.
                    return failData(firstVarying[static_cast<std::size_t>(v)], v,
                                    "varies within " + data.names[static_cast<std::size_t>(id2)] + " "
                                        + numberWord(data.columns[static_cast<std::size_t>(id2)][firstVarying[static_cast<std::size_t>(v)]])
                                        + ", but MODEL (line " + std::to_string(g.line) + " of " + file
                                        + ") has it predict the level-" + std::to_string(eq.level) + " outcome "
                                        + quoted(data.names[static_cast<std::size_t>(eq.outcome)])
                                        + ": a categorical predictor of a level-" + std::to_string(eq.level)
                                        + " outcome must be constant within each cluster.");
                else if (model.level[static_cast<std::size_t>(v)] < eq.level)
                    return fail(g.line, "MODEL: " + quoted(data.names[static_cast<std::size_t>(eq.outcome)])
                                            + " is a level-" + std::to_string(eq.level) + " variable, and "
                                            + quoted(data.names[static_cast<std::size_t>(v)])
                                            + " varies within its clusters; a level-" + std::to_string(eq.level)
                                            + " outcome can only have predictors of its level or above.");
        // A latent variable is a factor at level 1: its indicators' random intercepts
        // hold what their clusters share, so it has none of its own.
        const bool latent = syntaxSpec.latent.isAdded(data.names[static_cast<std::size_t>(eq.outcome)]);
        eq.randomL2 = eq.level == 1 && !latent;
        eq.randomL3 = model.levels == 3 && eq.level < 3 && !latent;
        // A latent-centred predictor's cluster part is its latent mean's equation.
        for (const std::string& x : syntaxSpec.latentCenter)
            if (data.names[static_cast<std::size_t>(eq.outcome)] == x)
                eq.randomL2 = eq.randomL3 = false;
        for (const std::string& name : g.slopes) {
            int idx;
            if (!lookup(name, g.line, "MODEL", idx))
                return false;
            int term = -1;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                if (eq.terms[t].vars.size() == 1 && eq.terms[t].vars[0] == idx)
                    term = static_cast<int>(t);
            if (term < 0)
                return fail(g.line, "MODEL: " + quoted(name) + " has a random slope but is not a predictor of this "
                                                                "equation; name it before \"|\" too.");
            if (model.level[static_cast<std::size_t>(idx)] != 1 || eq.level != 1)
                return fail(g.line, "MODEL: " + quoted(name) + " is constant within the level-2 clusters (a level-"
                                        + std::to_string(model.level[static_cast<std::size_t>(idx)])
                                        + " variable), so its slope cannot vary between them; random slopes are for "
                                          "level-1 predictors of level-1 outcomes.");
            if (contains(eq.slopes, term))
                return fail(g.line, "MODEL: " + quoted(name) + " is given twice after \"|\".");
            eq.slopes.push_back(term);
        }
    }

    for (Given& g : dropouts) {
        // The indicator's probit equation has the random intercepts every level-1
        // equation has: missingness rates differ between clusters, and without them
        // that difference would be read as dependence on the missing values.
        g.eq.level = 1;
        g.eq.randomL2 = true;
        g.eq.randomL3 = model.levels == 3;
    }

    // Incomplete variables and the sequence of automatic predictor models.
    std::vector<char> incomplete(nv, 0);
    for (int v : model.modelVariables) {
        if (isLagColumn(model.occasions, v)) // its missing values are x's
            continue;
        for (double x : data.columns[static_cast<std::size_t>(v)])
            if (std::isnan(x))
                incomplete[static_cast<std::size_t>(v)] = 1;
        if (incomplete[static_cast<std::size_t>(v)])
            model.incompleteVariables.push_back(v);
    }
    std::vector<int> predictors;
    for (const Given& g : given)
        for (const Term& t : g.eq.terms)
            for (int v : t.vars)
                if (!contains(predictors, v))
                    predictors.push_back(v);
    // A lagged variable predicts through its lag.
    for (const Lag& lag : model.occasions.lags)
        if (!contains(predictors, lag.variable))
            predictors.push_back(lag.variable);
    // An incomplete predictor of a selection model only gets an automatic model, as
    // without clusters: it is imputed at every iteration, its model conditioning on the
    // predictors of MODEL and the selection models' variables.
    std::vector<int> selectionOnly, selectionCandidates = predictors;
    for (const Given& g : dropouts)
        for (const Term& t : g.eq.terms)
            for (int v : t.vars) {
                if (!contains(selectionCandidates, v))
                    selectionCandidates.push_back(v);
                if (v != g.eq.dropoutOf && incomplete[static_cast<std::size_t>(v)] && !contains(predictors, v)
                    && !contains(selectionOnly, v))
                    selectionOnly.push_back(v);
            }
    // A nominal variable that predicts only a missingness model has no dummy codes with clusters.
    for (int v : selectionCandidates)
        if (!contains(predictors, v) && model.categorical[static_cast<std::size_t>(v)].kind == Categorical::Nominal)
            return fail(syntaxSpec.nominalLine, "NOMINAL: " + quoted(data.names[static_cast<std::size_t>(v)])
                                                    + " predicts a missingness model; nominal predictors are not "
                                                      "supported together with CLUSTERID yet.");
    // The variables whose values predict: imputed at every iteration.
    std::vector<int> predicting = predictors;
    predicting.insert(predicting.end(), selectionOnly.begin(), selectionOnly.end());
    Dependencies dependencies;
    for (const Given& g : given)
        dependencies.add(g.eq);
    {
        std::vector<Equation> plain;
        for (const Given& g : given)
            plain.push_back(g.eq);
        if (!checkNoLoops(syntaxSpec, data, plain, error))
            return false;
    }
    auto hasEquation = [&](int v) {
        for (const Given& g : given)
            if (g.eq.outcome == v)
                return true;
        return false;
    };
    std::vector<int> automatic;
    for (const std::vector<int>* list : {&predictors, &selectionOnly})
        for (int wanted = 3; wanted >= 1; --wanted)
            for (int v : *list)
                if (incomplete[static_cast<std::size_t>(v)] && !hasEquation(v)
                    && model.level[static_cast<std::size_t>(v)] == wanted)
                    automatic.push_back(v);
    // A level-2 model also conditions on the cluster means of the complete
    // level-1 predictors (kept as columns of their own, never saved):
    // without them it would assume the level-2 predictor unrelated to them
    // between clusters.
    model.originalVariables = nv;
    std::map<int, int> clusterMeanOf;
    auto clusterMean = [&](int z) {
        const auto found = clusterMeanOf.find(z);
        if (found != clusterMeanOf.end())
            return found->second;
        std::vector<double> sum(model.clusters2, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            sum[static_cast<std::size_t>(model.cluster2[i])] += data.columns[static_cast<std::size_t>(z)][i];
        std::vector<double> column(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto j = static_cast<std::size_t>(model.cluster2[i]);
            column[i] = sum[j] / static_cast<double>(model.rowsOf2[j].size());
        }
        data.names.push_back("mean(" + data.names[static_cast<std::size_t>(z)] + ")");
        data.columns.push_back(column);
        model.level.push_back(2);
        model.centres.push_back(0.0);
        model.groupMeans.emplace_back();
        const int index = static_cast<int>(data.names.size()) - 1;
        clusterMeanOf[z] = index;
        return index;
    };
    std::vector<Equation> automaticEquations;
    for (std::size_t a = 0; a < automatic.size(); ++a) {
        const int v = automatic[a];
        Equation eq;
        eq.outcome = v;
        eq.level = model.level[static_cast<std::size_t>(v)];
        eq.automatic = true;
        const bool latent = syntaxSpec.latent.isAdded(data.names[static_cast<std::size_t>(v)]);
        eq.randomL2 = eq.level == 1 && !latent;
        eq.randomL3 = model.levels == 3 && eq.level < 3 && !latent;
        for (int u : contains(selectionOnly, v) ? selectionCandidates : predictors) {
            // Lags are left out of automatic models: a lag of the outcome would be a second
            // model of the same values.
            if (u == v || model.level[static_cast<std::size_t>(u)] < eq.level || isLagColumn(model.occasions, u))
                continue;
            if (dependencies.dependsOn(u, v))
                continue;
            const bool earlier = std::find(automatic.begin(), automatic.begin() + static_cast<std::ptrdiff_t>(a), u)
                                 != automatic.begin() + static_cast<std::ptrdiff_t>(a);
            if (incomplete[static_cast<std::size_t>(u)] && !hasEquation(u) && !earlier)
                continue;
            Term t;
            t.vars = {u};
            t.name = data.names[static_cast<std::size_t>(u)];
            eq.terms.push_back(t);
            dependencies.add(v, u);
        }
        // Under a pattern-mixture model a level-1 predictor of the outcome may differ
        // between its patterns: that difference is estimable, so it is modelled.
        const int patternOutcome = syntaxSpec.pattern.variable.empty() ? -1 : input.indexOf(syntaxSpec.pattern.variable);
        if (patternOutcome >= 0 && eq.level == 1)
            for (const Given& g : given)
                if (g.eq.outcome == patternOutcome && std::any_of(g.eq.terms.begin(), g.eq.terms.end(),
                                                                  [&](const Term& t) { return contains(t.vars, v); })) {
                    const int indicator = indicatorOf[static_cast<std::size_t>(patternOutcome)];
                    eq.terms.push_back({{indicator}, data.names[static_cast<std::size_t>(indicator)]});
                }
        if (eq.level == 2)
            for (int z : predictors) {
                if (incomplete[static_cast<std::size_t>(z)] || model.level[static_cast<std::size_t>(z)] != 1
                    || dependencies.dependsOn(z, v))
                    continue;
                Term t;
                t.vars = {clusterMean(z)};
                t.name = data.names[static_cast<std::size_t>(t.vars[0])];
                eq.terms.push_back(t);
            }
        automaticEquations.push_back(eq);
    }

    // Outcome models first, then the predictor models.
    for (const Given& g : given)
        if (!contains(predicting, g.eq.outcome))
            model.equations.push_back(g.eq);
    for (const Given& g : given)
        if (contains(predicting, g.eq.outcome)) {
            model.equations.push_back(g.eq);
            model.equations.back().predictorModel = true;
        }
    // Missingness models follow the outcome models they belong with.
    for (const Given& g : dropouts)
        model.equations.insert(model.equations.begin() + static_cast<std::ptrdiff_t>(std::count_if(
                                   model.equations.begin(), model.equations.end(), [](const Equation& e) { return !e.predictorModel; })),
                               g.eq);
    for (Equation& eq : automaticEquations) {
        eq.predictorModel = true;
        model.equations.push_back(eq);
    }
    // A NOMINAL outcome with K categories: K - 1 latent regressions, of the difference
    // scores of categories 2..K against the first, each with the equation's predictors
    // and random effects of its own (named with the category, "g.2").
    std::vector<Equation> expanded;
    for (const Equation& eq : model.equations) {
        const Categorical& c = model.categorical[static_cast<std::size_t>(eq.outcome)];
        if (c.kind != Categorical::Nominal) {
            expanded.push_back(eq);
            continue;
        }
        for (int k = 1; k < c.count(); ++k) {
            expanded.push_back(eq);
            expanded.back().link = Equation::Multinomial;
            expanded.back().category = k;
        }
    }
    model.equations = std::move(expanded);
    if (!expandClusterNominal(syntaxSpec, model, error)) // nominal predictors: their dummy codes
        return false;
    for (Equation& eq : model.equations) {
        // A variable with a selection model is imputed at every iteration: its values
        // predict its indicator.
        eq.deferredRows = !contains(predicting, eq.outcome) && incomplete[static_cast<std::size_t>(eq.outcome)]
                          && std::none_of(dropouts.begin(), dropouts.end(),
                                          [&](const Given& g) { return g.eq.dropoutOf == eq.outcome; });
        // Once for a nominal outcome's equations.
        if (!eq.predictorModel && eq.dropoutOf < 0 && !contains(model.outcomes, eq.outcome))
            model.outcomes.push_back(eq.outcome);
        // An ordinal or binary outcome: a probit regression of its latent response,
        // whose residual variance is 1 (so is its scale).
        // A LOGISTIC outcome: a logistic regression, normal given its Polya-Gamma working
        // response; the half-t scales are on the latent scale too (A = 10).
        if (model.isCategorical(eq.outcome) && eq.link == Equation::Normal)
            eq.link = model.categorical[static_cast<std::size_t>(eq.outcome)].logistic ? Equation::Logit : Equation::Probit;
        countLink(model, eq);
        const double sdY = eq.link != Equation::Normal ? 1.0 : observedSd(data.columns[static_cast<std::size_t>(eq.outcome)]);
        // Half-t scales ten times the outcome's standard deviation (per unit
        // of the predictor for a slope): weak on any data scale.
        eq.scaleL2.clear();
        if (eq.randomL2) {
            eq.scaleL2.push_back(10.0 * sdY);
            for (int s : eq.slopes)
                eq.scaleL2.push_back(10.0 * sdY / observedSd(data.columns[static_cast<std::size_t>(eq.terms[static_cast<std::size_t>(s)].vars[0])]));
        }
        eq.scaleL3 = 10.0 * sdY;
    }
    for (int v : predicting)
        (incomplete[static_cast<std::size_t>(v)] ? model.missingPredictors : model.completePredictors).push_back(v);

    // The pattern mixture, as without clusters.
    if (!setPatternShifts(syntaxSpec, indicators, model, error))
        return false;

    // Parameters, equation by equation.
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        Equation& eq = model.equations[e];
        eq.firstParameter = static_cast<int>(model.parameters.size());
        const std::string outcome = equationOutcomeName(model, eq);
        // `column` for a coefficient, `a` and `b` for an entry of a matrix or a share.
        auto add = [&](ParameterInfo::Kind kind, const std::string& label, const std::string& detail,
                       ParameterInfo::Source source, int a, int b) {
            ParameterInfo info;
            info.kind = kind;
            info.equation = static_cast<int>(e);
            info.column = a;
            info.outcome = outcome;
            info.label = label;
            info.detail = detail;
            info.source = source;
            info.a = a;
            info.b = b;
            model.parameters.push_back(info);
        };
        const bool probit = eq.link == Equation::Probit;
        if (eq.dropoutOf >= 0) {
            // P(missing) = Phi(b0 + b1 y + ...): its intercept, as without clusters.
            add(ParameterInfo::Coefficient, "Beta", "Intercept", ParameterInfo::FromKind, 0, 0);
        } else if (probit) {
            // The latent response's location is in its thresholds, reported (as without
            // clusters) about the latent response without an intercept.
            const int k = model.categorical[static_cast<std::size_t>(eq.outcome)].count();
            for (int j = 1; j < k; ++j)
                add(ParameterInfo::Threshold, "Threshold", "Th " + std::to_string(j), ParameterInfo::FromKind, j, 0);
        } else {
            add(ParameterInfo::Coefficient, "Beta", "Intercept", ParameterInfo::FromKind, 0, 0);
        }
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            add(ParameterInfo::Coefficient, "Beta", eq.terms[t].name, ParameterInfo::FromKind, static_cast<int>(t) + 1, 0);
        if (eq.link == Equation::Logit)
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                add(ParameterInfo::OddsRatio, "Odds Ratio", eq.terms[t].name, ParameterInfo::FromKind, static_cast<int>(t) + 1, 0);
        if (eq.link == Equation::Count)
            addCountParameters(model, static_cast<int>(e));
        auto effectName = [&](int k) {
            return k == 0 ? std::string("(i)") : eq.terms[static_cast<std::size_t>(eq.slopes[static_cast<std::size_t>(k - 1)])].name;
        };
        auto entryDetail = [&](int a, int b) {
            if (a == b)
                return a == 0 ? std::string("L2 Intercept (i)") : "L2 " + effectName(a);
            return "L2 " + effectName(b) + ", " + effectName(a);
        };
        for (int pass = 0; pass < 2; ++pass) {
            const bool sd = pass == 1;
            const std::string label = sd ? "Standard Deviation" : "Variance";
            const ParameterInfo::Kind kind = sd ? ParameterInfo::Standardized : ParameterInfo::ResidualVariance;
            for (int a = 0; a < eq.q(); ++a)
                add(kind, label, entryDetail(a, a), sd ? ParameterInfo::RandomSd : ParameterInfo::RandomCovariance, a, a);
            for (int a = 1; a < eq.q(); ++a)
                for (int b = 0; b < a; ++b)
                    add(kind, label, entryDetail(a, b), sd ? ParameterInfo::RandomSd : ParameterInfo::RandomCovariance, a, b);
            if (eq.randomL3)
                add(kind, label, "L3 Intercept (i)", sd ? ParameterInfo::Level3Sd : ParameterInfo::Level3Variance, 0, 0);
            if (eq.link == Equation::Normal) // fixed: 1 (probit), pi^2/3 (logistic)
                add(kind, label, sd ? "Residual SD" : "Residual Var.", sd ? ParameterInfo::ResidualSd : ParameterInfo::FromKind, 0, 0);
        }
        if (eq.pattern >= 0) {
            // The regression averaged over both patterns, in a block of its own.
            for (int c = 0; c < eq.columns(); ++c) {
                add(ParameterInfo::PatternAverage, "Beta",
                    c == 0 ? std::string("Intercept") : eq.terms[static_cast<std::size_t>(c - 1)].name,
                    ParameterInfo::FromKind, c, 0);
                model.parameters.back().outcome = outcome + ".marginal";
            }
        }
        if (!eq.predictorModel && eq.level == 1 && eq.dropoutOf < 0 && eq.link != Equation::Count) {
            auto share = [&](VarianceShare which, const std::string& detail) {
                add(ParameterInfo::RSquared, "R2", detail, ParameterInfo::VarianceShare, static_cast<int>(which), 0);
            };
            share(ShareFixed, "fixed slopes");
            if (!eq.slopes.empty())
                share(ShareSlopes, "random slopes");
            share(ShareIntercepts2, "L2 intercepts");
            if (eq.randomL3)
                share(ShareIntercepts3, "L3 intercepts");
            share(ShareResidual, "residuals");
            share(ShareIcc2, "L2 clusters ICC");
            if (eq.randomL3)
                share(ShareIcc3, "L3 clusters ICC");
        }
        eq.parameterCount = static_cast<int>(model.parameters.size()) - eq.firstParameter;
    }
    // The chain's state starts from the data, with a latent response column for each
    // probit equation, a working response column for each logistic one and a
    // difference score column for each nominal one (drawn by its chains).
    model.values = data.columns;
    model.source.resize(data.names.size());
    for (std::size_t v = 0; v < model.source.size(); ++v)
        model.source[v] = static_cast<int>(v);
    model.categorical.resize(data.names.size());
    setNominalSources(model);
    for (std::size_t v = 0; v < model.categorical.size(); ++v) {
        Categorical& c = model.categorical[v];
        for (std::size_t k = 0; k < c.levels.size(); ++k)
            c.levels[k] = c.codes[k] - model.centres[v];
    }
    model.dropoutEquation.assign(data.names.size(), -1);
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].dropoutOf >= 0)
            model.dropoutEquation[static_cast<std::size_t>(model.equations[e].dropoutOf)] = static_cast<int>(e);
    for (Equation& eq : model.equations) {
        eq.response = eq.outcome;
        if (eq.link != Equation::Normal) {
            model.values.emplace_back(n, std::numeric_limits<double>::quiet_NaN());
            model.source.push_back(eq.outcome);
            eq.response = static_cast<int>(model.values.size()) - 1;
        }
    }
    if (!checkClusterCounts(syntaxSpec, model, error))
        return false;
    return checkPatternShifts(syntaxSpec, model, error) && applyConstraints(syntaxSpec, model, error)
           && finishLags(syntaxSpec, dataPath, model, error);
}

} // namespace zarvo
