/*
 * Finds each row's previous occasion within its cluster and builds the lagged predictors of MODEL
 * as extra data columns. The work has two stages around the building of the model: addLagColumns
 * checks the occasions, links the rows and appends the columns, and finishLags, which needs
 * levels, links and cluster numbers, checks the lags against the model and fills in their starting
 * values. The two share Occasions, whose links and lags are made in the first stage and read in
 * the second. Without TIMEID both stages succeed and do nothing more, and the output section is
 * empty.
 */
#include "model/lags.h"

#include "model/model.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace zarvo {

namespace {

std::string numberWord(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// "lag1(x)" or "lag1c(x)": the function and the variable, as the syntax reader wrote them.
bool splitLag(const std::string& name, bool& centred, std::string& variable)
{
    // For "lag1c(x)" open is 5 and the size 8, so the variable is the 8 - 5 - 2 = 1 character
    // after the parenthesis. The outputs are set only when the name is a lag; back() is reached
    // only if a parenthesis was found, so the name is not empty there.
    const std::size_t open = name.find('(');
    if (open == std::string::npos || name.back() != ')')
        return false;
    const std::string function = name.substr(0, open);
    if (function != "lag1" && function != "lag1c")
        return false;
    centred = function == "lag1c";
    variable = name.substr(open + 1, name.size() - open - 2);
    return true;
}

} // namespace

// Asks about the built column, "lag1(x)"; isLagged asks about x itself.
bool isLagColumn(const Occasions& occasions, int column)
{
    return std::any_of(occasions.lags.begin(), occasions.lags.end(), [&](const Lag& l) { return l.column == column; });
}

bool isLagged(const Occasions& occasions, int variable)
{
    return std::any_of(occasions.lags.begin(), occasions.lags.end(), [&](const Lag& l) { return l.variable == variable; });
}

// Returns true without TIMEID, with occasions reset so that given() is false. Call it before the
// model is built, as it appends to data. With TIMEID, clusterIds must not be empty.
bool addLagColumns(const SyntaxSpec& syntaxSpec, const std::string& dataPath, Dataset& data, Occasions& occasions,
                   std::string& error)
{
    occasions = Occasions();
    if (syntaxSpec.timeId.empty())
        return true;
    const std::string& file = syntaxSpec.fileName;
    const std::size_t n = data.rows();
    const int time = data.indexOf(syntaxSpec.timeId);
    if (time < 0) {
        error = errorText(file, syntaxSpec.timeLine, "TIMEID: " + quoted(syntaxSpec.timeId) + " is not a variable of the data.");
        return false;
    }
    // Occasions are counted within the innermost cluster, the last identifier listed.
    const int id = data.indexOf(syntaxSpec.clusterIds.back());
    if (id < 0)
        return true; // the model builder names the missing identifier
    // With one identifier front and back are the same; with more, this also rules out the
    // outermost one. If that one is not in the data its index is -1, which matches no column
    // found.
    if (time == id || contains({data.indexOf(syntaxSpec.clusterIds.front())}, time)) {
        error = errorText(file, syntaxSpec.timeLine, "TIMEID: " + quoted(syntaxSpec.timeId)
                                                         + " identifies the clusters; name the occasion variable.");
        return false;
    }
    auto failData = [&](std::size_t row, int column, const std::string& message) {
        const int line = row < data.lines.size() ? data.lines[row] : 0;
        error = errorText(dataPath, line,
                          "field " + std::to_string(column + 1) + " (" + data.names[static_cast<std::size_t>(column)]
                              + "): " + message);
        return false;
    };
    // Copies: the lag columns are appended to the data below.
    const std::vector<double> t = data.columns[static_cast<std::size_t>(time)];
    const std::vector<double> ids = data.columns[static_cast<std::size_t>(id)];
    // Neither part of a key may be NaN, which would upset the map's ordering: a missing occasion
    // is refused and a row with a missing identifier skipped before the insertion.
    std::map<std::pair<double, double>, int> rowAt; // (cluster, occasion) -> row
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(t[i]))
            return failData(i, time, "the occasion is missing; every row needs its occasion (TIMEID), since the lags "
                                     "are found by it.");
        // Zero and negative whole numbers pass. The bound keeps t - 1 exact in a double, which the
        // lookup by equality below relies on, and it also stops infinity, which equals its own
        // floor.
        if (t[i] != std::floor(t[i]) || std::abs(t[i]) > 1e15)
            return failData(i, time, numberWord(t[i]) + " is not a whole number; occasions (TIMEID) are numbered 1, 2, "
                                                        "3, ... within each cluster, so that t - 1 is the occasion before.");
        if (std::isnan(ids[i]))
            continue; // the model builder names it
        const auto found = rowAt.emplace(std::make_pair(ids[i], t[i]), static_cast<int>(i));
        // emplace keeps the row already stored, so found points at the earlier row of the same
        // occasion, whose line the message gives.
        if (!found.second) {
            const auto other = static_cast<std::size_t>(found.first->second);
            return failData(i, time, "occasion " + numberWord(t[i]) + " of " + data.names[static_cast<std::size_t>(id)] + " "
                                         + numberWord(ids[i]) + " is given twice (also on line "
                                         + std::to_string(other < data.lines.size() ? data.lines[other] : 0)
                                         + "); each occasion of a cluster has one row.");
        }
    }
    occasions.timeColumn = time;
    occasions.previous.assign(n, -1);
    occasions.next.assign(n, -1);
    // Needs the complete map, since the rows may come in any order. Occasions 1, 2, 4 in rows 0,
    // 1, 2 give previous = -1, 0, -1 and next = 1, -1, -1. Occasion 4 is not linked to 2, because
    // only t - 1 counts.
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(ids[i]))
            continue;
        const auto before = rowAt.find(std::make_pair(ids[i], t[i] - 1.0));
        if (before != rowAt.end()) {
            occasions.previous[i] = before->second;
            occasions.next[static_cast<std::size_t>(before->second)] = static_cast<int>(i);
        }
    }
    // A row without t - 1 is a cluster's first occasion or follows a gap.
    std::map<double, double> firstOccasion;
    // The smallest occasion of each cluster, not the one in its first row, as the rows need not be
    // sorted.
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(ids[i])) {
            const auto found = firstOccasion.emplace(ids[i], t[i]);
            if (!found.second)
                found.first->second = std::min(found.first->second, t[i]);
        }
    // For occasions 1, 2, 4 the row of 1 adds to firsts and the row of 4 to afterGaps; the row of
    // 2 has an occasion before it and adds to neither.
    for (std::size_t i = 0; i < n; ++i)
        if (occasions.previous[i] < 0 && !std::isnan(ids[i]))
            ++(t[i] == firstOccasion[ids[i]] ? occasions.firsts : occasions.afterGaps);

    // The lag columns, once per term as written.
    for (const EquationSpec& eq : syntaxSpec.equations)
        for (const TermSpec& term : eq.terms)
            for (const std::string& name : term.names) {
                bool centred = false;
                std::string variable;
                // A name already among the columns is passed over, so a lag used in several
                // equations has one column, and lag.line is the first equation that holds it.
                if (!splitLag(name, centred, variable) || data.indexOf(name) >= 0)
                    continue;
                const int x = data.indexOf(variable);
                if (x < 0) {
                    error = errorText(file, eq.line, "MODEL: " + quoted(name) + ": " + quoted(variable)
                                                         + " is not a variable of the data.");
                    return false;
                }
                if (x == time || x == id || contains({data.indexOf(syntaxSpec.clusterIds.front())}, x)) {
                    error = errorText(file, eq.line, "MODEL: " + quoted(name)
                                                         + " is a lag of the occasions or of a cluster identifier; lag a "
                                                           "variable measured at the occasions.");
                    return false;
                }
                const std::vector<double> col = data.columns[static_cast<std::size_t>(x)];
                Lag lag;
                lag.variable = x;
                lag.centred = centred;
                lag.line = eq.line;
                // Each cluster's observed mean of x (lag1c subtracts it), numbered by first row.
                std::map<double, std::pair<double, double>> sums;
                double all = 0.0, allCount = 0.0;
                // Only observed values in rows with an identifier count, towards the cluster's
                // mean and the overall one.
                for (std::size_t i = 0; i < n; ++i)
                    if (!std::isnan(col[i]) && !std::isnan(ids[i])) {
                        auto& s = sums[ids[i]];
                        s.first += col[i];
                        s.second += 1.0;
                        all += col[i];
                        allCount += 1.0;
                    }
                std::vector<double> column(n, std::nan(""));
                std::vector<double> rowOffset(n, 0.0);
                for (std::size_t i = 0; i < n; ++i) {
                    if (std::isnan(ids[i]))
                        continue;
                    const auto s = sums.find(ids[i]);
                    // The cluster's own mean, or the overall mean if the cluster has no observed
                    // x, or 0 if no value is observed at all.
                    const double mean = s != sums.end() ? s->second.first / s->second.second : (allCount > 0 ? all / allCount : 0.0);
                    rowOffset[i] = centred ? mean : 0.0;
                    // With x = 2, 4, missing at occasions 1, 2, 3 the mean is 3, and lag1c(x) is
                    // missing, -1, 1. NaN is left both where there is no previous occasion and
                    // where x is missing at it; occasions.previous tells the two apart.
                    if (occasions.previous[i] >= 0)
                        column[i] = col[static_cast<std::size_t>(occasions.previous[i])] - rowOffset[i];
                }
                lag.offset = rowOffset; // per row for now; per cluster once the clusters are numbered
                data.names.push_back(name);
                data.columns.push_back(std::move(column));
                // The place of the column just appended, which holds as long as names and columns
                // grow together.
                lag.column = static_cast<int>(data.names.size()) - 1;
                occasions.lags.push_back(std::move(lag));
            }
    return true;
}

bool finishLags(const SyntaxSpec& syntaxSpec, const std::string& dataPath, Model& model, std::string& error)
{
    Occasions& occasions = model.occasions;
    if (!occasions.given())
        return true;
    const std::string& file = syntaxSpec.fileName;
    const Dataset& data = model.data;
    auto name = [&](int v) { return data.names[static_cast<std::size_t>(v)]; };
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    std::vector<int> lagColumns;
    for (Lag& lag : occasions.lags) {
        const auto x = static_cast<std::size_t>(lag.variable);
        lagColumns.push_back(lag.column);
        // Decides several checks below: a complete categorical or count variable may be lagged, an
        // incomplete one may not, and a nominal one is refused either way.
        const bool incomplete = contains(model.incompleteVariables, lag.variable);
        if (model.level[x] > 1)
            return fail(lag.line, "MODEL: " + quoted(name(lag.column)) + ": " + quoted(name(lag.variable))
                                      + " is constant within each cluster (a level-" + std::to_string(model.level[x])
                                      + " variable), so it has no value of its own at each occasion to lag.");
        if (model.categorical[x].kind == Categorical::Nominal || ((model.isCategorical(lag.variable) || model.counts[x]) && incomplete))
            return fail(lag.line, "MODEL: " + quoted(name(lag.column)) + ": " + quoted(name(lag.variable))
                                      + " is " + (model.counts[x] ? "a count" : "categorical")
                                      + (model.categorical[x].kind == Categorical::Nominal ? "" : " with missing values")
                                      + "; lags are of continuous variables (and complete categorical ones) for now: its "
                                        "imputations would have to weigh the equation at the next occasion, which the "
                                        "categorical and count steps do not.");
        // The lag column was computed from x before any centring, so a centred x and its lag would
        // be on different scales.
        if (model.centres[x] != 0.0 || !model.groupMeans[x].empty())
            return fail(syntaxSpec.centerLine, "CENTER: " + quoted(name(lag.variable)) + " is lagged; its lag is built from "
                                                   "its values as read (use lag1c(" + name(lag.variable)
                                                   + ") for a lag centred within clusters).");
        if (incomplete && model.usesMetropolis(lag.variable))
            return fail(lag.line, "MODEL: " + quoted(name(lag.variable)) + " is lagged and in a square term; its "
                                      "imputations are not supported with both yet.");
        // Per level-2 cluster now that they are numbered.
        std::vector<double> offset(model.clusters2, 0.0);
        // The rows of a cluster all carry the same offset from addLagColumns, so it does not
        // matter which of them writes last.
        for (std::size_t r = 0; r < data.rows(); ++r)
            offset[static_cast<std::size_t>(model.cluster2[r])] = lag.offset[r];
        lag.offset = std::move(offset);
    }
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        Equation& eq = model.equations[e];
        // One lag column in one term is enough to mark the whole equation, and its rows without a
        // previous occasion are then left out.
        for (const Term& t : eq.terms)
            for (int v : t.vars)
                eq.laggedRows = eq.laggedRows || contains(lagColumns, v);
        if (!eq.laggedRows)
            continue;
        // Finds a line for the messages by the outcome's name; the line of MODEL itself stands in
        // if no equation matches.
        int line = syntaxSpec.modelLine;
        for (const EquationSpec& es : syntaxSpec.equations)
            if (es.outcome == name(eq.outcome))
                line = es.line;
        if (eq.link != Equation::Normal || eq.constrained())
            return fail(line, "MODEL: " + quoted(name(eq.outcome)) + " has a lagged predictor; lagged predictors are "
                                  "supported in normal equations without fixed or equal coefficients for now.");
        // Every other incomplete predictor's imputation must leave the first occasions out too;
        // the steps of continuous ones do.
        for (const Term& t : eq.terms)
            for (int v : t.vars) {
                // source leads from a predictor's column to the variable whose imputations it
                // follows, so a column derived from an incomplete variable is caught as well.
                const auto vi = static_cast<std::size_t>(model.source[static_cast<std::size_t>(v)]);
                if (contains(model.incompleteVariables, static_cast<int>(vi)) && (model.isCategorical(static_cast<int>(vi)) || model.counts[vi]))
                    return fail(line, "MODEL: " + quoted(name(static_cast<int>(vi))) + " is an incomplete "
                                          + (model.counts[vi] ? "count" : "categorical") + " predictor of "
                                          + quoted(name(eq.outcome))
                                          + ", whose equation has a lagged predictor; not supported yet.");
            }
        // A value missing at a row its own equation leaves out would have no model: refused,
        // unless it predicts nothing (then it is drawn for imputed data sets only, with the lag
        // at the cluster's mean).
        const auto y = static_cast<std::size_t>(eq.outcome);
        // Only missing outcomes in rows without a previous occasion matter. Elsewhere the equation
        // supplies the model to impute from, and with deferredRows set the check does not apply.
        if (!eq.deferredRows && contains(model.incompleteVariables, eq.outcome))
            for (std::size_t r = 0; r < data.rows(); ++r)
                if (std::isnan(data.columns[y][r]) && withoutPrevious(occasions, r)) {
                    const int dataLine = r < data.lines.size() ? data.lines[r] : 0;
                    error = errorText(dataPath, dataLine,
                                      "field " + std::to_string(y + 1) + " (" + name(eq.outcome) + "): the value is missing at "
                                          "an occasion with no occasion before it (" + name(occasions.timeColumn) + " "
                                          + numberWord(data.columns[static_cast<std::size_t>(occasions.timeColumn)][r])
                                          + "), where its equation with a lagged predictor (line " + std::to_string(line)
                                          + " of " + file + ") conditions on the occasion and so has no model for it.");
                    return false;
                }
    }
    // The lag columns change with x's imputations; rows without an occasion before hold the
    // cluster's mean of x (the lag of lag1c: 0) for the imputations of outcomes only.
    for (const Lag& lag : occasions.lags) {
        model.source[static_cast<std::size_t>(lag.column)] = lag.variable;
        // The starting values go into model.values; the data columns keep their NaN, which
        // occasionsSection counts on.
        std::vector<double>& values = model.values[static_cast<std::size_t>(lag.column)];
        const std::vector<double>& x = data.columns[static_cast<std::size_t>(lag.variable)];
        std::vector<double> sum(model.clusters2, 0.0), count(model.clusters2, 0.0);
        for (std::size_t r = 0; r < data.rows(); ++r)
            if (!std::isnan(x[r])) {
                sum[static_cast<std::size_t>(model.cluster2[r])] += x[r];
                count[static_cast<std::size_t>(model.cluster2[r])] += 1.0;
            }
        for (std::size_t r = 0; r < data.rows(); ++r) {
            const auto j = static_cast<std::size_t>(model.cluster2[r]);
            // Fills rows whose previous occasion exists but lacks x as well as rows with none.
            // With x = 2, 4 observed in the cluster, lag1 starts at 3 and lag1c at 0, the mean
            // minus itself. A cluster without observed x starts at 0.
            if (std::isnan(values[r]))
                values[r] = lag.centred ? 0.0 : (count[j] > 0 ? sum[j] / count[j] : 0.0);
        }
    }
    // A lag of an incomplete variable is listed with the missing predictors.
    for (const Lag& lag : occasions.lags)
        if (contains(model.incompleteVariables, lag.variable)) {
            auto& complete = model.completePredictors;
            // The column moves from the complete to the missing predictors, because its values
            // change whenever x is imputed. The test before the push_back keeps it from being
            // listed twice.
            complete.erase(std::remove(complete.begin(), complete.end(), lag.column), complete.end());
            if (!contains(model.missingPredictors, lag.column))
                model.missingPredictors.push_back(lag.column);
        }
    // The lag columns were appended to the data, so they are taken off the count of variables that
    // came with it.
    model.originalVariables -= occasions.lags.size();
    return true;
}

// Needs the data as read, with NaN still in place, to count what has to be imputed.
std::string occasionsSection(const Model& model)
{
    const Occasions& o = model.occasions;
    if (!o.given())
        return std::string();
    // Counted per lag and row, so one missing x adds 2 when both lag1(x) and lag1c(x) are in
    // MODEL. A missing x with no occasion after it adds nothing.
    std::size_t tied = 0;
    for (const Lag& lag : o.lags)
        for (std::size_t r = 0; r < model.data.rows(); ++r)
            if (o.previous[r] >= 0 && std::isnan(model.data.columns[static_cast<std::size_t>(lag.variable)][static_cast<std::size_t>(o.previous[r])]))
                ++tied;
    auto line = [](const std::string& label, const std::string& text) {
        // Pads the label to 35 characters so that the texts line up: a label of 19 gets 16 spaces.
        // One of 35 or more still gets one space, which also keeps the unsigned subtraction from
        // wrapping around.
        return "  " + label + std::string(label.size() < 35 ? 35 - label.size() : 1, ' ') + text + "\n";
    };
    std::string s = line("Occasions (TIMEID):", model.data.names[static_cast<std::size_t>(o.timeColumn)]);
    s += line("First occasions:", std::to_string(o.firsts) + " (conditioned on where a lag predicts)");
    s += line("Occasions after a gap:", std::to_string(o.afterGaps) + " (conditioned on likewise)");
    s += line("Lagged values imputed:", std::to_string(tied) + " (missing the occasion before)");
    return s;
}

} // namespace zarvo
